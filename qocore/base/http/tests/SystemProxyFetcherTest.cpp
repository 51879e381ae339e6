// The system proxy discovery: the settings' type rules over dictionaries,
// the environment's proxies end to end, and PAC through the child.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>

#include "platform/cfnetwork/SystemProxySettings.h"
#include "qocore/base/http/PacHelper.h"
#include "qocore/base/http/ProxySettings.h"
#include "qocore/base/http/SystemProxyFetcher.h"
#include "qocore/base/io/FdSelectManager.h"
#include "qocore/base/plat/ConfigParameter.h"
#include "qocore/base/plat/Exception.h"
#include "testing/FileFixtures.h"
#include "testing/RunUntil.h"

namespace {

constexpr const char* kVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                      "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

struct FetchedAnswer : io::ProxyFetcherCallback {
  void onProxy(io::ProxyFetcher&, const char* url, const io::ProxyCredentials& credentials) override {
    text = std::string(url) + " " + credentials.user.c_str() + " " + credentials.password.c_str();
    ++calls;
  }
  void onProxyError(io::ProxyFetcher&, const plat::Exception& e) override {
    text = std::string("error ") + e.str();
    ++calls;
  }
  std::string text;
  int calls = 0;
};

// The answer and its credentials.  The manual proxy choice takes the
// password from the proxy's keychain entry, empty when none is kept.

// The settings the next discovery reads.
cf::Dictionary current;
cf::Dictionary currentSettings() { return current; }

class SystemProxyFetcherTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) ::unsetenv(name);
  }
  void TearDown() override {
    for (const char* name : kVariables) ::unsetenv(name);
    cfnetwork::setSystemProxySettingsForTest(nullptr);
    http::pacUrlParam.unsetParam(plat::ConfigParameter::kPolicy);
  }

  std::string answer(const char* host, int port) {
    FetchedAnswer got;
    std::unique_ptr<io::ProxyFetcher> fetcher =
        http::createSystemProxyFetcher(host, port, 0, io::ProxyCredentials(nullptr, "appuser", "apppw"));
    fetcher->fetch(&got);
    (void)yarl_test::runUntil(loop_, [&] { return got.calls != 0; });
    return got.text;
  }
  std::string answerFrom(cf::Dictionary settings, const char* host = "www.example.com", int port = 443) {
    current = std::move(settings);
    cfnetwork::setSystemProxySettingsForTest(currentSettings);
    return answer(host, port);
  }

  io::FdSelectManager loop_{false};
  yarl_test::TempDir tmp_;
};

cf::Dictionary manual(std::map<std::string, cf::Value> values) {
  cf::Dictionary settings;
  for (auto& [key, value] : values) settings.set(key.c_str(), value);
  return settings;
}

TEST_F(SystemProxyFetcherTest, ManualSettingsFollowTheTypeRules) {
  using cf::Value;
  // clang-format off
  const std::pair<cf::Dictionary, const char*> cases[] = {
    {manual({}), "direct://  "},
    // An absent switch counts as on; a proxy without a port gets the
    // scheme's default.
    {manual({{"HTTPProxy", Value::string("h.corp")}}), "http://h.corp:80 appuser "},
    {manual({{"HTTPProxy", Value::string("h.corp")}, {"HTTPPort", Value::number(3128)},
             {"HTTPEnable", Value::boolean(false)}}), "direct://  "},
    {manual({{"HTTPProxy", Value::string("h.corp")}, {"HTTPPort", Value::number(3128)},
             {"HTTPEnable", Value::number(0)}}), "direct://  "},
    {manual({{"HTTPProxy", Value::string("h.corp")}, {"HTTPPort", Value::number(3128)},
             {"HTTPEnable", Value::number(1)}}), "http://h.corp:3128 appuser "},
    {manual({{"HTTPProxy", Value::string("h.corp")}, {"HTTPPort", Value::string("3128")}}),
     "http://h.corp:80 appuser "},
    {manual({{"HTTPProxy", Value::number(1)}}), "direct://  "},
    {manual({{"HTTPProxy", Value::string("h.corp")}, {"HTTPSProxy", Value::string("s.corp")},
             {"HTTPSPort", Value::number(8443)}}), "http://s.corp:8443 appuser "},
    {manual({{"HTTPProxy", Value::string("h.corp")}, {"SOCKSProxy", Value::string("k.corp")}}),
     "socks://k.corp:1080 appuser "},
    {manual({{"HTTPProxy", Value::string("h.corp")}, {"ExceptionsList", Value::array({Value::string(".example.com")})}}),
     "direct://  "},
    {manual({{"HTTPProxy", Value::string("h.corp")}, {"ExcludeSimpleHostnames", Value::boolean(true)}}),
     "http://h.corp:80 appuser "},
    // PAC switched off by the number 0: the manual proxies are read.
    {manual({{"HTTPProxy", Value::string("h.corp")}, {"ProxyAutoConfigEnable", Value::number(0)},
             {"ProxyAutoConfigURLString", Value::string("file:///nonexistent.pac")}}), "http://h.corp:80 appuser "},
  };
  // clang-format on
  for (const auto& [settings, expected] : cases) EXPECT_EQ(answerFrom(settings), expected);
  EXPECT_EQ(
      answerFrom(manual({{"HTTPProxy", Value::string("h.corp")}, {"ExcludeSimpleHostnames", Value::boolean(true)}}),
                 "intranet", 80),
      "direct://  ");
}

TEST_F(SystemProxyFetcherTest, PacUrlTurnsPacOn) {
  std::string url = "file://" + tmp_.write("p.pac", "function FindProxyForURL(u, h) { return 'PROXY pac.corp:1'; }");
  using cf::Value;
  EXPECT_EQ(answerFrom(manual({{"ProxyAutoConfigEnable", Value::boolean(true)},
                               {"ProxyAutoConfigURLString", Value::string(url.c_str())}})),
            "http://pac.corp:1 appuser apppw");
  EXPECT_EQ(answerFrom(manual({{"ProxyAutoConfigEnable", Value::number(2)},
                               {"ProxyAutoConfigURLString", Value::string(url.c_str())}})),
            "http://pac.corp:1 appuser apppw");
  // _PacUrl alone, even with PAC switched off and a manual proxy set.
  ASSERT_TRUE(http::pacUrlParam.setParam(url.c_str(), plat::ConfigParameter::kPolicy));
  EXPECT_EQ(
      answerFrom(manual({{"ProxyAutoConfigEnable", Value::boolean(false)}, {"HTTPProxy", Value::string("h.corp")}})),
      "http://pac.corp:1 appuser apppw");
}

TEST_F(SystemProxyFetcherTest, EnvironmentProxiesWithNoProxy) {
  ::setenv("http_proxy", "http://envuser:envpw@p.corp:3128", 1);
  ::setenv("no_proxy", "example.com,localhost", 1);
  EXPECT_EQ(answer("www.example.com", 443), "direct://  ");
  EXPECT_EQ(answer("example.com", 443), "direct://  ");
  EXPECT_EQ(answer("LOCALHOST", 80), "direct://  ");
  EXPECT_EQ(answer("notexample.com", 443), "http://p.corp:3128 envuser envpw");
  ::setenv("all_proxy", "socks5://k.corp:1081", 1);
  EXPECT_EQ(answer("other.org", 443), "socks://k.corp:1081 appuser ");
  ::setenv("all_proxy", "socks4://k.corp:1081", 1);
  EXPECT_EQ(answer("other.org", 443), "http://p.corp:3128 envuser envpw");
}

}  // namespace
