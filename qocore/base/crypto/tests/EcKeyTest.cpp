/*
 * Tests crypto::EcKey on Curve25519, Curve448 and the P224 to P521 prime curves. They cover stream
 * round trips of public and private values, public points derived from known private values,
 * refusal of malformed input, ECDSA signing and verification, X25519/X448 agreement, and seed
 * derivation. Expected bytes come from a vectors file loaded once by vec, and some results are
 * checked by text requests sent through crypto_test::askOracle. Every key is created on a curve
 * before it is generated, set or used. Helpers serialize through MemOutStream and feed records
 * back through MemInStream or ChunkedInStream.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "qocore/base/crypto/EcKey.h"
#include "qocore/base/crypto/MbedTlsException.h"
#include "qocore/base/crypto/tests/CryptoTestUtil.h"
#include "qocore/base/rdr/MemInStream.h"
#include "qocore/base/rdr/MemOutStream.h"
#include "testing/FailureOf.h"

namespace {

using crypto_test::ChunkedInStream;
using crypto_test::fromHex;
using crypto_test::toHex;
using yarl_test::formattedFailureOf;

// Looks a vector up by name. The file is loaded on the first call only. An unknown name throws, so
// a mistyped name fails the test instead of comparing against nothing.
const std::string& vec(const std::string& name) {
  static const auto v = crypto_test::loadVectors("ec_vectors.txt");
  auto it = v.find(name);
  if (it == v.end()) throw std::runtime_error("no vector " + name);
  return it->second;
}

// shaLen 0 marks the two Montgomery curves, which the ECDSA tests skip; otherwise it is the hash
// length used, 512 for P521. publicSize is one length byte plus the raw value for Montgomery
// curves, and four prefix bytes, a length byte and the uncompressed point for prime curves, e.g.
// P256: 4 + 1 + 65 = 70.
struct CurveCase {
  uint32_t curve;
  const char* name;
  uint32_t shaLen;
  size_t publicSize;  // of the stream encoding
};
// clang-format off
const CurveCase kCurves[] = {
    {crypto::Curve25519, "Curve25519", 0, 1 + 32},
    {crypto::Curve448, "Curve448", 0, 1 + 56},
    {crypto::P224, "P224", 224, 4 + 1 + 57},
    {crypto::P256, "P256", 256, 4 + 1 + 65},
    {crypto::P384, "P384", 384, 4 + 1 + 97},
    {crypto::P521, "P521", 512, 4 + 1 + 133},
};
// clang-format on

std::string ecWritten(rdr::MemOutStream& out) {
  // Copies everything written so far into a string for hex comparison.
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(out.length()));
}

std::string publicOf(const crypto::EcKey& key) {
  rdr::MemOutStream out;
  key.writePublic(out);
  return ecWritten(out);
}
std::string privateOf(const crypto::EcKey& key) {
  rdr::MemOutStream out;
  key.writePrivate(out);
  return ecWritten(out);
}
// A private value record: u16 length and d.
std::string privateRecord(const std::string& d) {
  // The length is big-endian: a 32-byte d gives 00 20 followed by d.
  return std::string(1, static_cast<char>(d.size() >> 8)) + static_cast<char>(d.size()) + d;
}
// The prime-curve public record of an uncompressed point.
std::string publicRecord(const std::string& point) {
  // Four fixed bytes, then a single length byte: a 65-byte P256 point gives 41 and then the point.
  return fromHex("fffecd5a") + static_cast<char>(point.size()) + point;
}

void setPublic(crypto::EcKey& key, const std::string& bytes, plat::Buffer* raw = nullptr) {
  rdr::MemInStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
  key.setPublic(in, raw);
  // Checks that setPublic consumed exactly the record and left no bytes unread. raw is passed
  // through unchanged.
  EXPECT_TRUE(in.atEnd());
}
void setPrivate(crypto::EcKey& key, const std::string& bytes) {
  rdr::MemInStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
  key.setPrivate(in);
  EXPECT_TRUE(in.atEnd());
}

// RFC 7748's decoding of a scalar, as a big-endian private value.
std::string clampedScalar(std::string le, uint32_t curve) {
  // Curve25519 clears the low three bits of the first (least significant) byte, clears bit 7 and
  // sets bit 6 of byte 31. Curve448 clears the low two bits of byte 0 and sets the top bit of byte
  // 55. The bytes are then reversed, because privateRecord carries d big-endian.
  if (curve == crypto::Curve25519) {
    le[0] = static_cast<char>(le[0] & 248);
    le[31] = static_cast<char>((le[31] & 127) | 64);
  } else {
    le[0] = static_cast<char>(le[0] & 252);
    le[55] = static_cast<char>(le[55] | 128);
  }
  return std::string(le.rbegin(), le.rend());
}

TEST(EcKeyTest, EveryKeyKindRoundTripsThroughItsStreamFormat) {
  for (const CurveCase& c : kCurves) {
    SCOPED_TRACE(c.name);
    // For each curve a fresh key is generated, and both its records must read back into a second
    // key on the same curve.
    crypto::EcKey key;
    key.create(c.curve);
    EXPECT_EQ(key.curve(), c.curve);
    EXPECT_EQ(std::string(key.description().get()), std::string("EC key with curve ") + c.name);
    key.generate();
    const std::string pub = publicOf(key);
    const std::string priv = privateOf(key);
    EXPECT_EQ(pub.size(), c.publicSize);

    // Whole, and one byte at a time from a stream that delivers no more.
    for (int chunk : {1 << 20, 1}) {
      // A chunk of 1 << 20 exceeds every record, so it reads whole. A chunk of 1 forces the reader
      // to gather each field byte by byte.
      crypto::EcKey back;
      back.create(c.curve);
      ChunkedInStream pubIn(pub, chunk, ChunkedInStream::Ending::kEndOfStream);
      back.setPublic(pubIn);
      EXPECT_TRUE(back.publicEquals(key));
      EXPECT_EQ(publicOf(back), pub);

      crypto::EcKey fromPrivate;
      fromPrivate.create(c.curve);
      ChunkedInStream privIn(priv, chunk, ChunkedInStream::Ending::kEndOfStream);
      // Reading the private record alone must also rebuild the public point, so the key equals the
      // original.
      fromPrivate.setPrivate(privIn);
      EXPECT_TRUE(fromPrivate.publicEquals(key));
      EXPECT_EQ(privateOf(fromPrivate), priv);
    }
  }
}

TEST(EcKeyTest, PrivateValuesGiveTheOraclesPublicPoints) {
  for (const CurveCase& c : kCurves) {
    // Only prime curves have d and point vectors.
    if (c.shaLen == 0) continue;
    SCOPED_TRACE(c.name);
    crypto::EcKey key;
    key.create(c.curve);
    setPrivate(key, privateRecord(vec(std::string(c.name) + "_d")));
    rdr::MemOutStream point;
    // writePoint emits the bare uncompressed point, while publicOf wraps that same point in the
    // prefixed record.
    key.writePoint(point);
    EXPECT_EQ(toHex(ecWritten(point)), toHex(vec(std::string(c.name) + "_point")));
    EXPECT_EQ(toHex(publicOf(key)), toHex(publicRecord(vec(std::string(c.name) + "_point"))));
  }
}

TEST(EcKeyTest, MalformedPublicValuesAreRefusedAndLeaveNoKey) {
  std::string offCurve = vec("P256_point");
  // Flipping the low bit of byte 40 moves the point off the curve while its length stays valid.
  offCurve[40] ^= 1;
  struct Case {
    uint32_t curve;
    std::string bytes;
    const char* failure;
  };
  // The cases are a Montgomery length byte naming the other curve, a wrong four-byte prefix, a
  // 64-byte point without its leading byte, a P256 point given to a P384 key, an off-curve point,
  // and a one-byte zero point. Only the last two reach mbedtls.
  const Case cases[] = {
      {crypto::Curve25519, std::string(1, 56) + std::string(56, 9), "Bad length"},
      {crypto::Curve448, std::string(1, 32) + std::string(32, 9), "Bad length"},
      {crypto::P256, fromHex("fffecd5b") + static_cast<char>(65) + vec("P256_point"), "Invalid public key"},
      {crypto::P256, fromHex("fffecd5a") + static_cast<char>(64) + vec("P256_point").substr(1), "Invalid public key"},
      {crypto::P384, publicRecord(vec("P256_point")), "Invalid public key"},
      {crypto::P256, publicRecord(offCurve), "[MbedTls] Invalid public key: ECP - Invalid private or public key"},
      {crypto::P256, publicRecord(std::string(1, '\0')),
       "[MbedTls] Invalid public key: ECP - Invalid private or public key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toHex(c.bytes.substr(0, 8)));
    crypto::EcKey key, empty;
    key.create(c.curve);
    empty.create(c.curve);
    // The key is generated first so the test can show that a refused value clears an existing key.
    key.generate();
    EXPECT_EQ(formattedFailureOf<plat::Exception>([&] { setPublic(key, c.bytes); }), c.failure);
    // After the failure the key equals a never-set key, and its private record is the empty one, a
    // zero length.
    EXPECT_TRUE(key.publicEquals(empty));
    EXPECT_EQ(toHex(privateOf(key)), "0000");
  }
}

TEST(EcKeyTest, MalformedPrivateValuesAreRefused) {
  struct Case {
    uint32_t curve;
    std::string bytes;
    const char* failure;
  };
  // P521 accepts at most 66 bytes, so 67 is refused before mbedtls sees it. Zero, and 32 bytes of
  // ff (above the P256 group order), are refused by mbedtls, as is an unclamped Curve25519 scalar.
  const Case cases[] = {
      {crypto::P521, privateRecord(std::string(67, 1)), "Invalid private key"},
      {crypto::P256, privateRecord(std::string(32, '\0')),
       "[MbedTls] Invalid private key: ECP - Invalid private or public key"},
      {crypto::P256, privateRecord(std::string(32, '\xff')),
       "[MbedTls] Invalid private key: ECP - Invalid private or public key"},
      // A Curve25519 scalar that is not clamped.
      {crypto::Curve25519, privateRecord(std::string(32, 7)),
       "[MbedTls] Invalid private key: ECP - Invalid private or public key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    crypto::EcKey key, empty;
    key.create(c.curve);
    empty.create(c.curve);
    key.generate();
    EXPECT_EQ(formattedFailureOf<plat::Exception>([&] { setPrivate(key, c.bytes); }), c.failure);
    // As with public values, the generated key does not survive the refusal.
    EXPECT_TRUE(key.publicEquals(empty));
  }
}

// ---- ECDSA ----

TEST(EcdsaTest, OracleSignaturesVerifyAndChangedOnesDoNot) {
  const std::string& m = vec("message");
  for (const CurveCase& c : kCurves) {
    if (c.shaLen == 0) continue;
    SCOPED_TRACE(c.name);
    crypto::EcKey key;
    key.create(c.curve);
    setPublic(key, publicRecord(vec(std::string(c.name) + "_point")));
    // The signature vector for this curve's hash length is wrapped in a two-byte big-endian
    // length, the form verify reads.
    std::string sig = vec(std::string(c.name) + "_sig" + std::to_string(c.shaLen));
    std::string block = std::string(1, static_cast<char>(sig.size() >> 8)) + static_cast<char>(sig.size()) + sig;
    rdr::MemInStream in(block.data(), static_cast<int32_t>(block.size()));
    EXPECT_EQ(formattedFailureOf<plat::Exception>([&] { key.verify(in, m.size(), m.data(), c.shaLen); }),
              "(nothing thrown)");
    // Verification consumes the whole block.
    EXPECT_TRUE(in.atEnd());
    // Byte 5 is the fourth signature byte, after the two length bytes, so the signature changes
    // while its length stays the same.
    block[5] ^= 1;
    rdr::MemInStream changed(block.data(), static_cast<int32_t>(block.size()));
    EXPECT_EQ(formattedFailureOf<plat::Exception>([&] { key.verify(changed, m.size(), m.data(), c.shaLen); }),
              "[MbedTls] Invalid signature: ECP - The signature is not valid");
  }
}

TEST(EcdsaTest, SignaturesAreRfc6979WithSha256) {
  crypto::EcKey key;
  key.create(crypto::P256);
  // A fixed P256 private value. Since signing is deterministic, the exact signature bytes can be
  // compared.
  setPrivate(key, privateRecord(fromHex("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721")));
  rdr::MemOutStream point;
  key.writePoint(point);
  EXPECT_EQ(toHex(ecWritten(point)), toHex(vec("rfc6979_point")));
  for (const char* msg : {"sample", "test"}) {
    rdr::MemOutStream out;
    key.sign(out, strlen(msg), msg, 256);
    // 0040 is the length 64: r and s, 32 bytes each.
    EXPECT_EQ(toHex(ecWritten(out)), "0040" + toHex(vec(std::string("rfc6979_") + msg)));
  }
}

TEST(EcdsaTest, OurSignaturesVerifyHereAndWithTheOracle) {
  const std::string& m = vec("message");
  std::vector<std::string> requests;
  for (const CurveCase& c : kCurves) {
    if (c.shaLen == 0) continue;
    SCOPED_TRACE(c.name);
    crypto::EcKey key;
    key.create(c.curve);
    key.generate();
    // Each prime-curve key signs with each of the four hash lengths, including ones longer or
    // shorter than the curve.
    for (uint32_t shaLen : {224u, 256u, 384u, 512u}) {
      rdr::MemOutStream out;
      key.sign(out, m.size(), m.data(), shaLen);
      const std::string block = ecWritten(out);
      // Verification reads the signature one byte at a time, the same as the round-trip test.
      ChunkedInStream in(block, 1, ChunkedInStream::Ending::kEndOfStream);
      EXPECT_EQ(formattedFailureOf<plat::Exception>([&] { key.verify(in, m.size(), m.data(), shaLen); }),
                "(nothing thrown)");
      rdr::MemOutStream point;
      key.writePoint(point);
      // A request carries the curve, point, message, signature without its two length bytes, and
      // hash length. The oracle answers ok for each one it accepts.
      requests.push_back(std::string("ecdsa ") + c.name + " " + toHex(ecWritten(point)) + " " + toHex(m) + " " +
                         toHex(block.substr(2)) + " " + std::to_string(shaLen));
    }
  }
  EXPECT_EQ(crypto_test::askOracle(requests), std::vector<std::string>(requests.size(), "ok"));
}

TEST(EcdsaTest, BothHalvesTakeTheLargerSize) {
  // Find a message whose r has a leading zero byte and whose s has none.
  crypto::EcKey key;
  key.create(crypto::P256);
  key.generate();
  bool found = false;
  // A leading zero byte in r occurs about once in 256 signatures, so 5000 messages normally give a
  // match.
  for (int i = 0; i < 5000 && !found; ++i) {
    const std::string msg = "message " + std::to_string(i);
    rdr::MemOutStream out;
    key.sign(out, msg.size(), msg.data(), 256);
    const std::string block = ecWritten(out);
    // Now and then both halves are a byte short together (one signature in
    // 65536): the block is two bytes shorter, and not the case sought.
    ASSERT_TRUE(block.size() == 66u || block.size() == 64u) << block.size();
    // block[2] is the first byte of r, and block[34] the first byte of s, 2 + 32.
    if (block.size() != 66u || block[2] != 0 || block[34] == 0) continue;
    found = true;
    // The shorter r is padded to 32 bytes, so the length field stays 0040.
    EXPECT_EQ(toHex(block.substr(0, 2)), "0040");
    rdr::MemInStream in(block.data(), static_cast<int32_t>(block.size()));
    EXPECT_EQ(formattedFailureOf<plat::Exception>([&] { key.verify(in, msg.size(), msg.data(), 256); }),
              "(nothing thrown)");
  }
  EXPECT_TRUE(found);
}

TEST(EcdsaTest, MalformedSignatureLengthsAreRefused) {
  crypto::EcKey key;
  key.create(crypto::P256);
  key.generate();
  // Lengths 0, 65 and 66 are each refused for P256, whose signatures are 64 bytes.
  for (const char* block : {"0000", "00410102", "0042"}) {
    SCOPED_TRACE(block);
    const std::string bytes = fromHex(block) + std::string(66, 1);
    rdr::MemInStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(formattedFailureOf<plat::Exception>([&] { key.verify(in, 0, nullptr, 256); }),
              "Invalid signature length");
    // Only the two length bytes are read before the refusal.
    EXPECT_EQ(in.pos(), 2);
  }
}

TEST(EcKeyTest, OperationsOnTheWrongKindOfCurveAreRefused) {
  crypto::EcKey x25519, x25519Peer, p256, p384, p384Peer;
  for (auto [key, curve] : {std::pair{&x25519, crypto::Curve25519},
                            {&x25519Peer, crypto::Curve25519},
                            {&p256, crypto::P256},
                            {&p384, crypto::P384},
                            {&p384Peer, crypto::P384}}) {
    key->create(curve);
    key->generate();
  }
  rdr::MemOutStream out;
  plat::Buffer secret;
  const std::string sig = fromHex("0040") + std::string(64, 1);
  rdr::MemInStream in(sig.data(), static_cast<int32_t>(sig.size()));
  const std::string notSupported = "Operation not supported for key type";
  // Montgomery keys cannot sign or verify, and prime-curve keys cannot compute a shared secret.
  // Nothing is written to out when these are refused.
  EXPECT_EQ(formattedFailureOf<plat::Exception>([&] { x25519.sign(out, 1, "x", 256); }), notSupported);
  EXPECT_EQ(formattedFailureOf<plat::Exception>([&] { x25519.verify(in, 1, "x", 256); }), notSupported);
  EXPECT_EQ(formattedFailureOf<plat::Exception>([&] { p384.sharedSecret(p384Peer, secret); }), notSupported);
  EXPECT_EQ(formattedFailureOf<plat::Exception>([&] { p256.sharedSecret(p256, secret); }), notSupported);
  EXPECT_EQ(out.length(), 0);

  // Keys on different curves: an assertion, thrown.
  for (auto op : {+[](crypto::EcKey&a, crypto::EcKey&b) {
                    plat::Buffer s;
                    a.sharedSecret(b, s);
                  },
                  +[](crypto::EcKey&a, crypto::EcKey&b) { a.copyPublic(b); }}) {
    try {
      op(x25519, p256);
      ADD_FAILURE() << "no assertion";
    } catch (const plat::AssertionFail& e) {
      // Either assertion text is accepted, since the two operations check the curve match with
      // different expressions.
      EXPECT_TRUE(std::string(e.expression()) == "peerKey.impl->curve == impl->curve" ||
                  std::string(e.expression()) == "pubKey->impl->curve == impl->curve")
          << e.expression();
    }
  }
  crypto::EcKey copy;
  copy.create(crypto::P384);
  // copyPublic between keys on the same curve copies the point: copy matches its source, not the
  // other P384 key.
  copy.copyPublic(p384);
  EXPECT_TRUE(copy.publicEquals(p384));
  EXPECT_FALSE(copy.publicEquals(p384Peer));
}

// ---- X25519 and X448 ----

TEST(EcdhTest, Rfc7748AndOracleAgreements) {
  for (auto [curve, name] : {std::pair{crypto::Curve25519, "x25519"}, {crypto::Curve448, "x448"}}) {
    SCOPED_TRACE(name);
    const std::string n = name;
    const char size = static_cast<char>(curve == crypto::Curve25519 ? 32 : 56);
    struct Pair {
      std::string priv, peerPublic, shared;
    };
    // The RFC pair is used in both directions, then three more pairs from the vectors file.
    std::vector<Pair> pairs = {{vec(n + "_a"), vec(n + "_bpub"), vec(n + "_shared")},
                               {vec(n + "_b"), vec(n + "_apub"), vec(n + "_shared")}};
    for (int i = 0; i < 3; ++i) {
      const std::string r = n + "_r" + std::to_string(i);
      pairs.push_back({vec(r + "_a"), vec(r + "_bpub"), vec(r + "_shared")});
    }
    for (const Pair& p : pairs) {
      crypto::EcKey mine, peer;
      mine.create(curve);
      peer.create(curve);
      // The vectors hold raw little-endian scalars, so they are clamped and reversed before use as
      // d.
      setPrivate(mine, privateRecord(clampedScalar(p.priv, curve)));
      plat::Buffer raw;
      setPublic(peer, size + p.peerPublic, &raw);
      // raw receives the record as read, length byte included.
      EXPECT_EQ(toHex(raw), toHex(size + p.peerPublic));
      EXPECT_EQ(toHex(publicOf(peer)), toHex(size + p.peerPublic));
      plat::Buffer secret;
      mine.sharedSecret(peer, secret);
      EXPECT_EQ(toHex(secret), toHex(p.shared));
    }
    // The RFC's public keys follow from its private ones.
    crypto::EcKey alice;
    alice.create(curve);
    setPrivate(alice, privateRecord(clampedScalar(vec(n + "_a"), curve)));
    // The RFC's public keys must follow from its private ones, so the derived public record must
    // equal it.
    EXPECT_EQ(toHex(publicOf(alice)), toHex(size + vec(n + "_apub")));
  }
}

TEST(EcdhTest, PublicValuesKeepEveryBitAndLowOrderPointsAreRefused) {
  crypto::EcKey mine, peer;
  mine.create(crypto::Curve25519);
  peer.create(crypto::Curve25519);
  mine.generate();
  // The top bit, which X25519 itself would mask, is kept as given.
  std::string value = vec("x25519_bpub");
  // Setting bit 7 of the last byte sets the top bit of the value, which must appear unchanged in
  // the written record.
  value[31] = static_cast<char>(value[31] | 0x80);
  setPublic(peer, std::string(1, 32) + value);
  EXPECT_EQ(toHex(publicOf(peer)), "20" + toHex(value));

  plat::Buffer secret;
  // The points u = 0 and u = 1 are accepted by setPublic, but sharedSecret then fails.
  for (const std::string& lowOrder : {std::string(32, '\0'), std::string(1, 1) + std::string(31, '\0')}) {
    setPublic(peer, std::string(1, 32) + lowOrder);
    EXPECT_EQ(formattedFailureOf<plat::Exception>([&] {
                // rfind(prefix, 0) == 0 checks that the message starts with the prefix. Everything
                // after it comes from mbedtls.
                mine.sharedSecret(peer, secret);
              }).rfind("[MbedTls] Error generating secret key: ", 0),
              0u);
  }
}

// Worked case with the flag: seed 0123…cdef shifted right one bit gives 0091…f7, since the low bit
// of cd carries into ef >> 1 = 77. Setting bit 254 gives 4091…, and clearing bits 0-2 turns f7
// into f0. Without the flag, the smaller seed only gains bit 254 (01 to 41) and has its low three
// bits cleared (ef to e8).
TEST(EcKeyTest, SeedDerivationIsFixedAndClamped) {
  struct Case {
    const char* seed;
    bool flag;
    const char* d;  // big-endian
  };
  // clang-format off
  const Case cases[] = {
      // With the flag: shifted right one bit, bit 254 set, bits 0-2 clear.
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true,
       "4091a2b3c4d5e6f78091a2b3c4d5e6f78091a2b3c4d5e6f78091a2b3c4d5e6f0"},
      // Without it, a seed with bit 255 set is shifted right one bit...
      {"f123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", false,
       "7891a2b3c4d5e6f78091a2b3c4d5e6f78091a2b3c4d5e6f78091a2b3c4d5e6f0"},
      // ...and a smaller one only gains bit 254.
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", false,
       "4123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde8"},
  };
  // clang-format on
  std::vector<std::string> requests;
  std::vector<std::string> publics;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    const std::string seedBytes = fromHex(c.seed);
    const plat::Buffer seed(reinterpret_cast<const uint8_t*>(seedBytes.data()), 32);
    crypto::EcKey a, b;
    a.create(crypto::Curve25519);
    b.create(crypto::Curve25519);
    // Two keys set from the same seed must agree, so derivation is deterministic.
    a.setFromNcwSeed(seed, c.flag);
    b.setFromNcwSeed(seed, c.flag);
    EXPECT_TRUE(a.publicEquals(b));
    EXPECT_EQ(toHex(privateOf(a)), std::string("0020") + c.d);
    // The oracle derives the same public value from d.
    const std::string d = fromHex(c.d);
    // The oracle takes the scalar little-endian, so d is reversed. publics drops the record's
    // length byte to match the oracle's answer.
    requests.push_back("x25519-public " + toHex(std::string(d.rbegin(), d.rend())));
    publics.push_back(toHex(publicOf(a).substr(1)));
  }
  EXPECT_EQ(crypto_test::askOracle(requests), publics);
}

}  // namespace
