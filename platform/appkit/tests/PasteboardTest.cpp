#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/Backend.h"
#include "platform/appkit/Pasteboard.h"
#include "platform/objc/Object.h"

namespace appkit {
namespace {

TEST(PasteboardTest, ItemsKeepBytesByTypeAndThePasteboardListsTheirTypesOnce) {
  objc::AutoreleasePool pool;
  Pasteboard* board = Pasteboard::generalPasteboard();
  long before = board->changeCount();
  EXPECT_EQ(board->clearContents(), before + 1);
  EXPECT_TRUE(board->types().empty());
  EXPECT_EQ(board->dataForType("a"), nullptr);

  auto* first = new PasteboardItem;
  auto* second = new PasteboardItem;
  first->setString("one", "a");
  first->setString("uno", "a");  // replaces, keeps its place
  first->setString("two", "b");
  second->setString("three", "c");
  second->setString("dos", "a");
  EXPECT_FALSE(first->setData(nullptr, 3, "d"));
  EXPECT_TRUE(board->writeObjects({first, second}));
  first->release();
  second->release();

  EXPECT_EQ(board->types(), (std::vector<std::string>{"a", "b", "c"}));
  // The first item that has the type answers.
  EXPECT_EQ(board->stringForType("a"), "uno");
  EXPECT_EQ(board->stringForType("c"), "three");
  EXPECT_EQ(board->stringForType("z"), "");

  // Plain text, as copying puts it.
  board->clearContents();
  board->setString("copied", kPasteboardTypeString);
  EXPECT_EQ(board->stringForType(kPasteboardTypeString), "copied");
  EXPECT_NE(Pasteboard::dragPasteboard(), board);
  board->clearContents();
}

// Another program's text behind the general pasteboard, as a display's
// clipboard would be.
class ForeignServer : public PasteboardServer {
 public:
  void contentsChanged(Pasteboard*) override {
    ++changes;
    local = true;
  }
  bool contentsAreLocal() override { return local; }
  std::optional<std::string> readForeignText() override {
    ++reads;
    return foreign;
  }
  bool local = false;
  std::optional<std::string> foreign;
  int changes = 0;
  int reads = 0;
};

TEST(PasteboardTest, AServerBehindTheGeneralPasteboardHearsOfWritesAndAnswersReadsWhileTheTextIsNotLocal) {
  objc::AutoreleasePool pool;
  Pasteboard* board = Pasteboard::generalPasteboard();
  ForeignServer server;
  struct ServerBackend : Backend {
    explicit ServerBackend(PasteboardServer& s) : server(s) {}
    PasteboardServer* pasteboardServer() noexcept override { return &server; }
    PasteboardServer& server;
  } backend(server);
  std::optional<BackendScope> scope(std::in_place, backend);
  // Another program's text replaces the items; none leaves none.
  server.foreign = "theirs";
  EXPECT_EQ(board->stringForType(kPasteboardTypeString), "theirs");
  EXPECT_EQ(board->types(), std::vector<std::string>{kPasteboardTypeString});
  server.foreign.reset();
  EXPECT_TRUE(board->types().empty());
  EXPECT_EQ(server.reads, 3);
  EXPECT_EQ(server.changes, 0);
  // Writing tells the server, and the program's own text is read back
  // without asking it.
  board->clearContents();
  board->setString("ours", kPasteboardTypeString);
  EXPECT_EQ(server.changes, 2);
  EXPECT_EQ(board->stringForType(kPasteboardTypeString), "ours");
  EXPECT_EQ(server.reads, 3);
  // The drag pasteboard stays the process's own.
  Pasteboard::dragPasteboard()->setString("drag", "a");
  EXPECT_EQ(Pasteboard::dragPasteboard()->stringForType("a"), "drag");
  EXPECT_EQ(server.changes, 2);
  Pasteboard::dragPasteboard()->clearContents();
  scope.reset();
  board->clearContents();
}

}  // namespace
}  // namespace appkit
