// The environment as the system proxy settings: which variables make which
// proxies, the exception list, and the user information that stands for
// the keychain's proxy passwords.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "platform/cfnetwork/SystemProxySettings.h"
#include "qocore/base/plat/mac/CFUtil.h"

namespace {

constexpr const char* kVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                      "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// Sets exactly the given proxy variables for one test.
class Environment {
 public:
  explicit Environment(const std::map<std::string, std::string>& values) {
    for (const char* name : kVariables) ::unsetenv(name);
    for (const auto& [name, value] : values) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~Environment() {
    for (const char* name : kVariables) ::unsetenv(name);
  }
};

// "host:port" of the kind, "" when not set; "host" alone without a port.
std::string proxyOf(const cf::Dictionary& settings, const std::string& prefix) {
  const cf::Value* enable = settings.get((prefix + "Enable").c_str());
  if (!enable || !enable->booleanValue()) return "";
  std::string text = plat::cfDictGetString(settings, (prefix + "Proxy").c_str()).get();
  if (const cf::Value* port = settings.get((prefix + "Port").c_str()))
    text += ":" + std::to_string(port->numberValue());
  return text;
}

struct SettingsCase {
  std::map<std::string, std::string> env;
  const char* http;
  const char* https;
  const char* socks;
};

TEST(SystemProxySettingsTest, VariablesChooseTheProxies) {
  // clang-format off
  const SettingsCase cases[] = {
    {{}, "", "", ""},
    {{{"http_proxy", "http://p.corp:3128"}}, "p.corp:3128", "", ""},
    {{{"HTTP_PROXY", "upper:1"}, {"http_proxy", "lower:2"}}, "lower:2", "", ""},
    {{{"HTTP_PROXY", "upper:1"}}, "upper:1", "", ""},
    {{{"https_proxy", "https://u:pw@s.corp/"}}, "", "s.corp", ""},
    {{{"all_proxy", "socks5://k.corp:1081"}}, "", "", "k.corp:1081"},
    {{{"all_proxy", "socks://k.corp"}, {"http_proxy", "h:1"}}, "h:1", "", "k.corp"},
    {{{"all_proxy", "http://a.corp:8080"}, {"https_proxy", "s:2"}}, "a.corp:8080", "s:2", ""},
    {{{"all_proxy", "socks4://old.corp:1080"}}, "", "", ""},
    {{{"http_proxy", "http://[::1]:3128"}}, "::1:3128", "", ""},
    {{{"http_proxy", "http://bad:port"}}, "", "", ""},
  };
  // clang-format on
  for (const SettingsCase& c : cases) {
    Environment env(c.env);
    cf::Dictionary settings = cfnetwork::copySystemProxySettings();
    std::string label = c.env.empty() ? "(none)" : c.env.begin()->first + "=" + c.env.begin()->second;
    EXPECT_EQ(proxyOf(settings, "HTTP"), c.http) << label;
    EXPECT_EQ(proxyOf(settings, "HTTPS"), c.https) << label;
    EXPECT_EQ(proxyOf(settings, "SOCKS"), c.socks) << label;
    EXPECT_EQ(settings.get("ProxyAutoConfigEnable"), nullptr);
    EXPECT_EQ(settings.get("ProxyAutoConfigURLString"), nullptr);
  }
}

TEST(SystemProxySettingsTest, NoProxyItemsCoverTheDomainAndItsHosts) {
  Environment env(std::map<std::string, std::string>{{"no_proxy", "example.com, .corp.local,*,,10.0.0.0/8 host:8080"}});
  cf::Dictionary settings = cfnetwork::copySystemProxySettings();
  std::vector<std::string> items;
  for (const cf::Value& v : settings.get("ExceptionsList")->arrayValue()) items.emplace_back(v.stringValue());
  std::vector<std::string> expected = {"example.com", ".example.com", "corp.local", ".corp.local", "*",
                                       "10.0.0.0/8",  ".10.0.0.0/8",  "host:8080",  ".host:8080"};
  EXPECT_EQ(items, expected);
}

TEST(SystemProxySettingsTest, UserInformationStandsForTheProxyPassword) {
  Environment env(std::map<std::string, std::string>{{"http_proxy", "http://al%40ice:p%3Aw@P.corp:3128"},
                                                     {"all_proxy", "socks5://bob@k.corp"}});
  plat::CharArray user, password;
  ASSERT_TRUE(cfnetwork::findProxyUserInfo("p.corp", 3128, cfnetwork::kProtocolHttpProxy, user, password));
  EXPECT_STREQ(user.get(), "al@ice");
  EXPECT_STREQ(password.get(), "p:w");
  EXPECT_FALSE(cfnetwork::findProxyUserInfo("p.corp", 3129, cfnetwork::kProtocolHttpProxy, user, password));
  EXPECT_FALSE(cfnetwork::findProxyUserInfo("p.corp", 3128, cfnetwork::kProtocolHttpsProxy, user, password));
  EXPECT_FALSE(user);
  ASSERT_TRUE(cfnetwork::findProxyUserInfo("k.corp", 1080, cfnetwork::kProtocolSocks, user, password));
  EXPECT_STREQ(user.get(), "bob");
  EXPECT_STREQ(password.get(), "");
}

}  // namespace
