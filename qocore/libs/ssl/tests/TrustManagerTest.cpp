/*
 * Tests for the mbedtls trust manager. verifyChain starts from a leaf and uses the other
 * certificates and the lookup's trusted ones to return the chain from leaf to root, or it throws
 * an SslException whose code the tests compare. ssl_test::sslCode turns a callable into that code,
 * or into -1 when nothing is thrown. Other tests call verifyLinked and mapVerifyFlags directly,
 * check the log lines written on failure, and check how a FixedClock changes what verifyChain and
 * checkValidity decide.
 */
#include <gtest/gtest.h>
#include <mbedtls/error.h>

#include <string>
#include <vector>

#include "qocore/base/plat/Time.h"
#include "qocore/libs/ssl/SslException.h"
#include "qocore/libs/ssl/mbedtls/MbedTlsCertificate.h"
#include "qocore/libs/ssl/mbedtls/MbedTlsTrustManager.h"
#include "qocore/libs/ssl/tests/SslTestUtil.h"
#include "testing/LogCapture.h"

namespace {

using ssl::CertChain;
using ssl::SslException;
using ssl_test::cert;

// A trust manager whose lookup holds the test root only (or the given
// certificates).
std::unique_ptr<ssl::MbedTlsTrustManager> manager(const std::vector<std::string>& trusted = {"root"}) {
  // Each call builds a fresh lookup, so what one test trusts never carries over to another.
  auto lookup = std::make_unique<ssl::SslCertLookupCustom>();
  for (const std::string& name : trusted) lookup->addCertificate(cert(name));
  return ssl::MbedTlsTrustManager::create(std::move(lookup));
}

// Keeps the order of the names, so the tests control the order of the extra certificates given to
// verifyChain.
CertChain certs(const std::vector<std::string>& names) {
  CertChain out;
  for (const std::string& n : names) out.push_back(cert(n));
  return out;
}

// Builds a new manager for every call and checks at the current time (plat::getTime). A good chain
// gives -1, and a failed one gives the SslException code.
long verifyCode(const std::string& leaf, const std::vector<std::string>& others,
                const std::vector<std::string>& trusted = {"root"}) {
  auto tm = manager(trusted);
  return ssl_test::sslCode([&] { tm->verifyChain(cert(leaf), certs(others), plat::getTime()); });
}

TEST(TrustManagerTest, GoodChainAnswersLeafToRoot) {
  // The extras are the intermediate alone, then with an unrelated expired certificate and the root
  // added, then with the root first. Each one must give the same three-certificate chain, so
  // extras that play no part are dropped and their order does not matter here.
  for (auto others : {std::vector<std::string>{"inter"}, {"expired", "inter", "root"}, {"root", "inter"}}) {
    auto tm = manager();
    CertChain chain = tm->verifyChain(cert("good"), certs(others), plat::getTime());
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_STREQ(chain[0]->subjectText.c_str(), "CN=good.example.com");
    EXPECT_STREQ(chain[1]->subjectText.c_str(), "CN=Yarl Test Intermediate,O=Yarl Test");
    EXPECT_STREQ(chain[2]->subjectText.c_str(), "CN=Yarl Test Root,O=Yarl Test,C=XX");
  }
}

// Each row gives a leaf, the certificates sent with it and the expected code. -1 means the chain
// verifies.
TEST(TrustManagerTest, DefectsMapToTheirCodes) {
  // clang-format off
  struct Case { const char* leaf; std::vector<std::string> others; long code; } cases[] = {
      {"expired",    {"inter"},                SslException::kExpired},
      {"future",     {"inter"},                SslException::kNotYetValid},
      {"undernotca", {"notca"},                SslException::kUnknownIssuer},  // a CA:false issuer is no issuer
      {"deep",       {"subinter", "pathlen0"}, SslException::kUnknownIssuer},  // path length exceeded
      {"weak",       {"inter"},                SslException::kWeakSignature},  // 1024-bit RSA
      {"sha1",       {"inter"},                SslException::kWeakSignature},
      {"stranger",   {"otherroot"},            SslException::kSelfSignedUntrusted},  // self-signed root not trusted
      {"stranger",   {},                       SslException::kUnknownIssuer},
      {"good",       {},                       SslException::kUnknownIssuer},  // missing intermediate
      {"good",       {"inter"},                -1},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(verifyCode(c.leaf, c.others), c.code) << c.leaf << " " << c.others.size();
}

// With no intermediate the issuer is unknown too, yet the validity error is the one reported.
TEST(TrustManagerTest, ExpiryWinsOverTrust) {
  EXPECT_EQ(verifyCode("expired", {}), SslException::kExpired);
  EXPECT_EQ(verifyCode("future", {}), SslException::kNotYetValid);
}

// verifyChain judges at the time it is given. checkValidity and plat::getTime go by the clock that
// FixedClock replaces.
TEST(TrustManagerTest, ValidityIsJudgedAtTheGivenTimeAndOnTheReplaceableClock) {
  auto tm = manager();
  auto at = [&](int year) {
    return ssl_test::sslCode(
        [&] { tm->verifyChain(cert("good"), certs({"inter"}), plat::dateToTimeChecked(year, 1, 1, 0, 0, 0)); });
  };
  // The window of good and inter covers 2500 but not 2019 or 3000, which shows the time argument
  // is what gets checked.
  EXPECT_EQ(at(2019), SslException::kNotYetValid);
  EXPECT_EQ(at(2500), -1);
  EXPECT_EQ(at(3000), SslException::kExpired);
  {
    // While this clock lives, verifyCode's plat::getTime() returns 2004-01-01, so the chain fails
    // on the intermediate while the expired leaf alone passes checkValidity.
    ssl_test::FixedClock clock(2004, 1, 1);
    EXPECT_EQ(verifyCode("expired", {"inter"}), SslException::kNotYetValid);  // the intermediate is not yet valid then
    EXPECT_EQ(ssl_test::sslCode([&] { cert("expired")->checkValidity(); }), -1);
  }
  {
    ssl_test::FixedClock clock(2920, 1, 1);
    EXPECT_EQ(verifyCode("future", {"inter"}), -1);
  }
}

// An mbedtls chain in the order a peer sends it: the library looks for
// each certificate's issuer only among those after it.
TEST(TrustManagerTest, PeerOrderOfTwoIntermediatesMatters) {
  auto run = [](const std::vector<std::string>& order) {
    std::string pem;
    for (const std::string& n : order) pem += ssl_test::readData(n + ".pem");
    mbedtls_x509_crt chain;
    mbedtls_x509_crt_init(&chain);
    // mbedtls_x509_crt_parse needs PEM input to end in a NUL and to be counted with it, hence
    // size() + 1.
    EXPECT_EQ(mbedtls_x509_crt_parse(&chain, reinterpret_cast<const unsigned char*>(pem.c_str()), pem.size() + 1), 0);
    auto tm = manager();
    // The CA list built from the manager's own lookup gives verifyLinked its trusted certificates.
    ssl::MbedTlsCaList ca(tm->lookup());
    uint32_t flags = 0;
    int ret = tm->verifyLinked(&chain, ca.head(), -1, &flags);
    mbedtls_x509_crt_free(&chain);
    // Success is reported as -1 to match what sslCode returns when nothing is thrown.
    if (ret == 0) return -1L;
    // On failure the flags, together with the chain the manager recorded, go through
    // mapVerifyFlags, which throws the matching SslException.
    return ssl_test::sslCode([&] { ssl::mapVerifyFlags(flags, tm->takeChain()); });
  };
  EXPECT_EQ(run({"deep", "subinter", "pathlen0"}), SslException::kUnknownIssuer);  // in order, but the path is too long
  EXPECT_EQ(run({"good", "inter"}), -1);
  EXPECT_EQ(run({"good", "root", "inter"}), -1);  // a single intermediate in any place
  EXPECT_EQ(run({"leaf2", "inter2", "inter"}), -1);
  EXPECT_EQ(run({"leaf2", "inter", "inter2"}), SslException::kUnknownIssuer);  // two intermediates out of order
}

TEST(TrustManagerTest, FailureIsLoggedWithSubjectAndIssuer) {
  yarl_test::LogCapture log;
  EXPECT_EQ(verifyCode("stranger", {}), SslException::kUnknownIssuer);
  auto lines = log.from("MbedTlsTrustManager");
  // The first three lines are compared exactly. Any further line is only checked for its
  // three-space indent.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0].text, "Certificate validation failed for certificate:");
  EXPECT_EQ(lines[1].text, "   Subject = CN=good.example.com");
  EXPECT_EQ(lines[2].text, "   Issuer  = CN=Yarl Other Root");
  // rfind at position 0 tests for a prefix: it is 0 only if the text starts with three spaces.
  EXPECT_EQ(lines[3].text.rfind("   ", 0), 0u);
}

TEST(TrustManagerTest, CompletionAndSelfIssuedEnd) {
  // With the intermediate trusted as well, no extras are needed: the lookup completes the chain.
  auto tm = manager({"root", "inter"});
  // The lookup supplies the intermediate too.
  CertChain chain = tm->verifyChain(cert("good"), {}, plat::getTime());
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_TRUE(chain.back()->selfIssued());
  // After verifyChain succeeds, takeChain has nothing left to hand out.
  EXPECT_TRUE(tm->takeChain().empty());
}

// Both lookup queries throw, so any search for an issuer fails during verification.
class ThrowingCertLookup : public ssl::SslCertLookup {
 public:
  plat::LinkedPtr<ssl::SslCertificate> findBySubject(size_t, const unsigned char*) override {
    throw plat::Exception("lookup broke");
  }
  std::vector<plat::LinkedPtr<ssl::SslCertificate>> list() override { throw plat::Exception("lookup broke"); }
};

TEST(TrustManagerTest, ThrowingLookupIsAFatalErrorLoggedOnce) {
  auto tm = ssl::MbedTlsTrustManager::create(std::make_unique<ThrowingCertLookup>());
  yarl_test::LogCapture log;
  try {
    tm->verifyChain(cert("good"), certs({"inter"}), plat::getTime());
    ADD_FAILURE() << "no failure";
  } catch (const SslException& e) {
    // The exception from the lookup reaches the caller as kInvalidCertificate carrying mbedtls's
    // fatal-error text, and it is logged exactly once.
    EXPECT_EQ(e.code(), SslException::kInvalidCertificate);
    EXPECT_NE(std::string(e.str()).find("X509 - A fatal error occurred"), std::string::npos) << e.str();
  }
  auto lines = log.from("MbedTlsTrustManager");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "ssl error: lookup broke");
}

// mapVerifyFlags gives FUTURE priority over EXPIRED, and EXPIRED priority over NOT_TRUSTED.
// NOT_TRUSTED maps to kSelfSignedUntrusted when the chain is just the root, and to kUnknownIssuer
// when it is just a leaf. A flag such as CN_MISMATCH falls back to kInvalidCertificate.
TEST(TrustManagerTest, FlagMapping) {
  CertChain rootOnly = certs({"root"}), leafOnly = certs({"good"});
  // clang-format off
  struct Case { uint32_t flags; const CertChain* chain; long code; } cases[] = {
      {MBEDTLS_X509_BADCERT_FUTURE | MBEDTLS_X509_BADCERT_EXPIRED, &leafOnly, SslException::kNotYetValid},
      {MBEDTLS_X509_BADCERT_EXPIRED | MBEDTLS_X509_BADCERT_NOT_TRUSTED, &leafOnly, SslException::kExpired},
      {MBEDTLS_X509_BADCERT_NOT_TRUSTED, &rootOnly, SslException::kSelfSignedUntrusted},
      {MBEDTLS_X509_BADCERT_NOT_TRUSTED, &leafOnly, SslException::kUnknownIssuer},
      {MBEDTLS_X509_BADCERT_EXT_KEY_USAGE, &leafOnly, SslException::kBadUsage},
      {MBEDTLS_X509_BADCERT_BAD_KEY, &leafOnly, SslException::kWeakSignature},
      {MBEDTLS_X509_BADCERT_CN_MISMATCH, &leafOnly, SslException::kInvalidCertificate},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Streaming c.flags names the failing row in the message.
    EXPECT_EQ(ssl_test::sslCode([&] { ssl::mapVerifyFlags(c.flags, *c.chain); }), c.code) << c.flags;
  }
}

}  // namespace
