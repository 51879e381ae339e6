/*
 * Tests file-backed streams: reading by path or from a FILE* that is owned or borrowed, failing to
 * open, writing and appending, failed writes to /dev/full, and a transacted writer that changes
 * its target only on commit. The 40000-byte patterned contents take more than one buffer, so reads
 * and writes cross refills, and any shift in the bytes shows up as a mismatch. TempDir provides
 * scratch files, and LogCapture checks what the destructors log when bytes are lost.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/FilePtr.h"
#include "qocore/base/rdr/Exceptions.h"
#include "qocore/base/rdr/FileInStream.h"
#include "qocore/base/rdr/FileOutStream.h"
#include "qocore/base/rdr/TransactedFileOutStream.h"
#include "testing/FailureOf.h"
#include "testing/FileFixtures.h"
#include "testing/LogCapture.h"

namespace {

using testing::StartsWith;
using yarl_test::readFile;
using yarl_test::TempDir;

using yarl_test::failureOf;

// More than one buffer's worth, so reads and writes cross refills.
std::string filePattern(size_t n) {
  std::string s(n, '\0');
  // Cycles through 'a'..'z', so byte 27 is 'b' and an offset error changes the contents.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

bool fdIsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

void write(rdr::OutStream& out, const std::string& bytes) {
  out.writeBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
}

TEST(FileStreamTest, InputReadsFromTheCurrentPositionToTheEndOfFile) {
  TempDir dir;
  const std::string contents = filePattern(40000);
  const std::string path = dir.write("in", contents);
  struct Case {
    const char* name;
    bool byPath;
    bool own;
  };
  // By path the stream opens and owns the file; from a FILE* it either owns the handle or only
  // borrows it.
  for (const Case& c : std::vector<Case>{{"path", true, true}, {"owned", false, true}, {"borrowed", false, false}}) {
    FILE* fp = nullptr;
    size_t start = 0;
    int fd = -1;
    {
      std::unique_ptr<rdr::FileInStream> in;
      if (c.byPath) {
        in = std::make_unique<rdr::FileInStream>(path.c_str());
      } else {
        fp = fopen(path.c_str(), "re");
        ASSERT_TRUE(fp);
        // Reading from a FILE* starts at the handle's current position, not at the start of the
        // file.
        start = 5;
        fseek(fp, static_cast<long>(start), SEEK_SET);
        in = std::make_unique<rdr::FileInStream>(fp, c.own);
      }
      // Taken while the stream exists, so the test can check the descriptor after the stream is
      // destroyed.
      fd = fileno(in->file());
      std::string got(contents.size() - start, '\0');
      in->readBytes(got.data(), static_cast<int32_t>(got.size()));
      EXPECT_EQ(got, contents.substr(start)) << c.name;
      EXPECT_EQ(failureOf<rdr::EndOfStream>([&] { in->readU8(); }), "End of file") << c.name;
      EXPECT_FALSE(in->isRewindable()) << c.name;
    }
    // An owned handle is closed with the stream; a borrowed one stays open for the test to close.
    EXPECT_EQ(fdIsOpen(fd), !c.own) << c.name;
    if (!c.own) fclose(fp);
  }
}

TEST(FileStreamTest, OpeningAMissingFileThrows) {
  TempDir dir;
  const std::string missing = dir / "missing";
  try {
    rdr::FileInStream in(missing.c_str());
    ADD_FAILURE() << "opened a missing file";
  } catch (const plat::SystemException& e) {
    EXPECT_EQ(e.error(), ENOENT);
    // The message quotes the path that failed.
    EXPECT_THAT(e.str(), StartsWith("Error opening \"" + missing + "\""));
  }
}

TEST(FileStreamTest, OutputWritesAndAppends) {
  TempDir dir;
  const std::string big = filePattern(40000);
  for (int flags : {0, plat::FilePtr::kAppend}) {
    const std::string path = dir.write("out", "before:");
    {
      rdr::FileOutStream out(path.c_str(), flags);
      write(out, big);
      write(out, "end");
    }
    // Without kAppend the old "before:" is gone; with it, the new bytes follow it.
    EXPECT_EQ(readFile(path), (flags ? "before:" : "") + big + "end") << flags;
  }
}

TEST(FileStreamTest, FailedWritesThrowAndTheDestructorLogsThem) {
  const std::string noSpace = plat::SystemException("writing to file failed", ENOSPC).str();
  struct Case {
    const char* name;
    size_t size;  // a large block goes straight to the file
  };
  // 10 bytes stay buffered until the flush fails; 40000 go straight to the file and fail in the
  // write.
  for (const Case& c : std::vector<Case>{{"flush", 10}, {"write", 40000}}) {
    // Every write to /dev/full fails with ENOSPC.
    FILE* full = fopen("/dev/full", "we");
    ASSERT_TRUE(full);
    yarl_test::LogCapture log("FileOutStream:capture:0");
    int32_t pending = 0;
    {
      rdr::FileOutStream out(full, true);
      std::string failure = "(nothing thrown)";
      try {
        write(out, filePattern(c.size));
        out.flush();
      } catch (const plat::SystemException& e) {
        failure = e.str();
        EXPECT_EQ(e.error(), ENOSPC) << c.name;
      }
      EXPECT_EQ(failure, noSpace) << c.name;
      // Read before destruction: a log line is expected only when bytes were still pending.
      pending = out.pendingBytes();
      // The bytes are still on their way: the destructor meets the failure
      // again and must not throw, but says what it lost.
    }
    std::vector<yarl_test::LogRecord> expected;
    if (pending > 0) {
      expected.push_back({"FileOutStream", 0, std::to_string(pending) + " bytes not written to file: " + noSpace});
    }
    EXPECT_EQ(log.from("FileOutStream"), expected) << c.name;
  }
}

TEST(FileStreamTest, TransactedOutputReplacesTheTargetOnlyOnCommit) {
  TempDir dir;
  const std::string big = filePattern(40000);
  for (bool commit : {false, true}) {
    const std::string path = dir.write("settings.conf", "old contents");
    {
      rdr::TransactedFileOutStream out(path.c_str());
      write(out, big);
      if (commit) {
        out.commit();
        // After commit, both block writes and single-byte writes throw.
        EXPECT_EQ(failureOf<plat::Exception>([&] { write(out, "late"); }),
                  "TransactedFileOutStream: write after commit");
        EXPECT_EQ(failureOf<plat::Exception>([&] { out.writeU8('!'); }), "TransactedFileOutStream: write after commit");
      } else {
        write(out, "pending when destroyed");
      }
    }
    // An uncommitted stream leaves the old contents in place, even when it is destroyed with bytes
    // pending.
    EXPECT_EQ(readFile(path), commit ? big : "old contents") << commit;
    // readFile answers "<missing>" for an absent file, so no temporary file is left behind in
    // either case.
    EXPECT_EQ(readFile(path + ".tmp"), "<missing>") << commit;
  }
}

}  // namespace
