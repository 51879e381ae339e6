#include <gtest/gtest.h>

#include <string>

#include "platform/cfnetwork/SystemProxySettings.h"
#include "qocore/base/http/ProxySettings.h"
#include "qocore/base/io/ProxyFetcherSync.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/ScopeExit.h"

namespace {

using http::ProxyEntryKind;

struct SettingsAnswer : io::ProxyFetcherCallback {
  void onProxy(io::ProxyFetcher&, const char* proxyUrl, const io::ProxyCredentials& credentials) override {
    url = proxyUrl;
    user = credentials.user.c_str();
    password = credentials.password.c_str();
  }
  void onProxyError(io::ProxyFetcher&, const plat::Exception& e) override { url = std::string("error ") + e.str(); }
  std::string url, user, password;
};

// The fetcher's answer as "url user password", or "none".
std::string answerOf(std::unique_ptr<io::ProxyFetcher> fetcher) {
  if (!fetcher) return "none";
  SettingsAnswer answer;
  fetcher->fetch(&answer);
  return answer.url + " " + answer.user + " " + answer.password;
}

TEST(ProxyBypassTest, PatternsAgainstTargets) {
  struct Case {
    const char* list;
    const char* host;
    int port;
    bool bypass;
  };
  // clang-format off
  const Case cases[] = {
      {".example.com", "www.example.com", 80, true},
      {".example.com", "a.b.EXAMPLE.com", 80, true},
      {".example.com", "example.com", 80, false},
      {"*.example.com", "www.example.com", 80, true},
      {"*.example.com", "example.com", 80, false},
      {"example.com.", "Example.COM", 80, true},
      {"example.com", "example.com.", 80, true},
      {"example.com", "www.example.com", 80, false},
      {"<local>", "intranet", 80, true},
      {"<local>", "intranet.corp", 80, false},
      {"10.0.0.0/8", "10.1.2.3", 80, true},
      {"10.0.0.0/8", "11.1.2.3", 80, false},
      {"10.0.0.0/8", "ten.example", 80, false},
      {"localhost", "127.0.0.1", 80, false},
      {"::1", "::1", 80, true},
      {"host.example:8080", "host.example", 8080, true},
      {"host.example:8080", "host.example", 80, false},
      {"*", "anything.at.all", 1, true},
      {"*", "192.0.2.1", 1, true},
      {"a.example, ,\tb.example  c.example", "b.example", 80, true},
      {"a.example,,c.example", "b.example", 80, false},
      {"", "b.example", 80, false},
  };
  // clang-format on
  for (const Case& c : cases)
    EXPECT_EQ(c.bypass, http::matchesBypassList(c.host, c.port, c.list)) << c.list << " / " << c.host << ":" << c.port;
}

http::ProxyDescription target(const char* host = "www.example.com", int port = 443) {
  http::ProxyDescription d;
  d.host = plat::CharArray(host);
  d.port = port;
  return d;
}

TEST(ProxyChoiceTest, OrderOfEntriesAndDefaultPorts) {
  const io::ProxyCredentials none;
  http::ProxyDescription d = target();
  EXPECT_EQ("none", answerOf(http::chooseManualProxy(d, none)));

  d.entries[ProxyEntryKind::kHttp] = http::ProxyEntry("http-proxy.example", nullptr, nullptr);
  EXPECT_EQ("http://http-proxy.example:80  ", answerOf(http::chooseManualProxy(d, none)));

  d.entries[ProxyEntryKind::kHttps] = http::ProxyEntry("https://secure-proxy.example", nullptr, nullptr);
  EXPECT_EQ("http://secure-proxy.example:443  ", answerOf(http::chooseManualProxy(d, none)));

  d.entries[ProxyEntryKind::kSocks] = http::ProxyEntry("socks-proxy.example", nullptr, nullptr);
  EXPECT_EQ("socks://socks-proxy.example:1080  ", answerOf(http::chooseManualProxy(d, none)));

  d.entries[ProxyEntryKind::kSocksVersion] = http::ProxyEntry("4", nullptr, nullptr);
  EXPECT_EQ("http://secure-proxy.example:443  ", answerOf(http::chooseManualProxy(d, none)));
  d.entries.erase(ProxyEntryKind::kHttps);
  EXPECT_EQ("http://http-proxy.example:80  ", answerOf(http::chooseManualProxy(d, none)));
  d.entries.erase(ProxyEntryKind::kHttp);
  EXPECT_EQ("none", answerOf(http::chooseManualProxy(d, none)));
  d.entries[ProxyEntryKind::kSocksVersion] = http::ProxyEntry("5", nullptr, nullptr);
  EXPECT_EQ("socks://socks-proxy.example:1080  ", answerOf(http::chooseManualProxy(d, none)));

  d.entries[ProxyEntryKind::kBypassList] = http::ProxyEntry(".example.com", nullptr, nullptr);
  EXPECT_EQ("direct://  ", answerOf(http::chooseManualProxy(d, none)));
}

TEST(ProxyChoiceTest, BadEntriesAreSkipped) {
  const io::ProxyCredentials none;
  http::ProxyDescription d = target();
  d.entries[ProxyEntryKind::kHttps] = http::ProxyEntry("ftp://wrong.example", nullptr, nullptr);
  d.entries[ProxyEntryKind::kSocks] = http::ProxyEntry("proxy.example:99999", nullptr, nullptr);
  d.entries[ProxyEntryKind::kHttp] = http::ProxyEntry("[::1]:3128", nullptr, nullptr);
  EXPECT_EQ("http://[::1]:3128  ", answerOf(http::chooseManualProxy(d, none)));
  d.entries[ProxyEntryKind::kHttp] = http::ProxyEntry("http://", nullptr, nullptr);
  EXPECT_EQ("none", answerOf(http::chooseManualProxy(d, none)));
}

TEST(ProxyChoiceTest, CredentialsAreReplacedOnlyWhereTheEntryGivesThem) {
  const io::ProxyCredentials caller(nullptr, "caller", "callerpw");
  http::ProxyDescription d = target();
  d.entries[ProxyEntryKind::kHttp] = http::ProxyEntry("proxy.example:3128", nullptr, nullptr);
  EXPECT_EQ("http://proxy.example:3128 caller callerpw", answerOf(http::chooseManualProxy(d, caller)));
  d.entries[ProxyEntryKind::kHttp] = http::ProxyEntry("proxy.example:3128", "entry", nullptr);
  EXPECT_EQ("http://proxy.example:3128 entry callerpw", answerOf(http::chooseManualProxy(d, caller)));
  d.entries[ProxyEntryKind::kHttp] = http::ProxyEntry("proxy.example:3128", "entry", "entrypw");
  EXPECT_EQ("http://proxy.example:3128 entry entrypw", answerOf(http::chooseManualProxy(d, caller)));
  // The URI's own user information wins over the entry's fields.
  d.entries[ProxyEntryKind::kHttp] = http::ProxyEntry("http://uri:uripw@proxy.example:3128", "entry", "entrypw");
  EXPECT_EQ("http://proxy.example:3128 uri uripw", answerOf(http::chooseManualProxy(d, caller)));
}

TEST(ProxyFetcherTest, FixedAnswers) {
  const io::ProxyCredentials creds(nullptr, "u", "p");
  EXPECT_EQ("direct://  ", answerOf(http::makeDirectProxyFetcher()));
  EXPECT_EQ("direct://  ", answerOf(http::makeFixedProxyFetcher("proxy.example:80", creds)));
  EXPECT_EQ("http://proxy.example:8080 u p", answerOf(http::makeFixedProxyFetcher("http://proxy.example:8080", creds)));
  EXPECT_EQ("socks://s.example:1080 u p", answerOf(http::makeSocksProxyFetcher("s.example", creds)));
  EXPECT_EQ("http://h.example:80 u p", answerOf(http::makeHttpProxyFetcher("h.example", creds)));
  EXPECT_EQ("http://[::1]:81 u p", answerOf(http::makeHttpProxyFetcher("[::1]:81", creds)));
}

struct Source : http::ProxySettingsSource {
  plat::CharArray proxyServer() override { return plat::CharArray(server.c_str()); }
  plat::CharArray userName(int, const char*) override { return plat::CharArray("srcuser"); }
  plat::CharArray password() override { return plat::CharArray("srcpw"); }
  uint8_t systemFlag() override { return 0; }
  std::string server;
};

cf::Dictionary noSystemProxies() { return cf::Dictionary(); }

TEST(ProxySettingsTest, TheSourceDecides) {
  // The system's settings are empty whatever this machine's environment says.
  const cfnetwork::SystemProxySettingsFn previous = cfnetwork::setSystemProxySettingsForTest(noSystemProxies);
  plat::ScopeExit restore([previous] { cfnetwork::setSystemProxySettingsForTest(previous); });
  http::ProxySettings& settings = http::ProxySettings::instance();
  ASSERT_EQ(nullptr, settings.source());
  // Without a source the system's choice answers: direct without proxies.
  EXPECT_EQ("direct://  ", answerOf(settings.makeFetcher("www.example.com", 443)));
  Source source;
  settings.setSource(&source);
  source.server = "http://proxy.example:3128";
  EXPECT_EQ("http://proxy.example:3128 srcuser srcpw", answerOf(settings.makeFetcherForUrl("https://x.example/")));
  source.server = "<system>";
  EXPECT_EQ("direct://  ", answerOf(settings.makeFetcher("www.example.com", 443)));
  settings.setSource(nullptr);
}

}  // namespace
