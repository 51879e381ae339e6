#include <gtest/gtest.h>

#include <string>

#include "qocore/base/io/EndpointName.h"
#include "qocore/base/io/EndpointUri.h"
#include "qocore/base/loc/LocaleSetter.h"
#include "testing/FailureOf.h"

namespace {

using yarl_test::typedFailureOf;

// The refusals, as typedFailureOf<io::EndpointInvalid> gives them.
constexpr const char* kEmpty = "EndpointInvalid: Invalid endpoint: empty host and/or port";
constexpr const char* kBracket = "EndpointInvalid: Invalid endpoint: unmatched \"[\" in host";
constexpr const char* kBadPort = "EndpointInvalid: Invalid endpoint: port not correctly specified";
constexpr const char* kGeneral = "EndpointInvalid: Invalid endpoint";
constexpr const char* kBadEscape = "EndpointInvalid: Invalid endpoint: incorrect % escape";

TEST(EndpointTest, ParseEndpoint) {
  struct Case {
    const char* text;
    int defaultPort;
    int portRange;
    const char* host;  // expected host, or null when it fails
    int port;          // expected port, or ignored
    const char* error;
  };
  const Case cases[] = {
      {"", 5900, 100, "localhost", 5900, nullptr},
      {"", -1, 100, nullptr, 0, kEmpty},
      {"host", 5900, 100, "host", 5900, nullptr},
      {"host:", 5900, 100, "host", 5900, nullptr},
      {"host::", 5900, 100, "host", 5900, nullptr},
      {"host:1", 5900, 100, "host", 5901, nullptr},
      {"host::1", 5900, 100, "host", 1, nullptr},
      {"host:99", 5900, 100, "host", 5999, nullptr},
      {"host:100", 5900, 100, "host", 100, nullptr},
      {"host:6000", 5900, 100, "host", 6000, nullptr},
      {"host:0", 5900, 100, "host", 5900, nullptr},
      {"host:80", 5900, 0, "host", 80, nullptr},
      {"[::1]:80", -1, 0, "[::1]", 80, nullptr},
      {"[fe80::1%eth0]::443", 5900, 100, "[fe80::1%eth0]", 443, nullptr},
      {"::1", 5900, 100, "localhost", 1, nullptr},
      {":5", 5900, 100, "localhost", 5905, nullptr},
      {"[::1", 5900, 100, nullptr, 0, kBracket},
      {"[]:80", 5900, 100, nullptr, 0, kEmpty},
      {"[::1]x", 5900, 100, nullptr, 0, kGeneral},
      {"a]b:80", 5900, 100, nullptr, 0, kGeneral},
      {"[a[b]:80", 5900, 100, nullptr, 0, kGeneral},
      {"host", -1, 0, nullptr, 0, kBadPort},
      {"host:0", -1, 0, nullptr, 0, kBadPort},
      {"host:65536", -1, 0, nullptr, 0, kBadPort},
      {"host:65535", -1, 0, "host", 65535, nullptr},
      {"host:12a", 5900, 100, nullptr, 0, kBadPort},
      {"host:-1", 5900, 100, nullptr, 0, kBadPort},
      {"host:+1", 5900, 100, nullptr, 0, kBadPort},
      {"host:::1", 5900, 100, nullptr, 0, kBadPort},
      // Many digits must not wrap around into the valid range.
      {"host:4294967376", -1, 0, nullptr, 0, kBadPort},
      {"host:18446744073709551696", 5900, 100, nullptr, 0, kBadPort},
      {"host:000000000000000000080", -1, 0, "host", 80, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    plat::CharArray host("old");
    int port = -7;
    std::string error = typedFailureOf<io::EndpointInvalid>(
        [&] { io::parseEndpoint(c.text, host, &port, c.defaultPort, c.portRange); });
    if (c.error) {
      EXPECT_EQ(error, c.error);
      EXPECT_TRUE(host.isNull());
      EXPECT_EQ(port, -7);
    } else {
      EXPECT_EQ(error, yarl_test::kNothingThrown);
      EXPECT_STREQ(host.get(), c.host);
      EXPECT_EQ(port, c.port);
    }
  }
}

TEST(EndpointTest, ParseEndpointWithoutPort) {
  plat::CharArray host;
  io::parseEndpoint("name", host, nullptr, -1, 0);
  EXPECT_STREQ(host.get(), "name");
  io::parseEndpoint("name:", host, nullptr, -1, 0);
  EXPECT_STREQ(host.get(), "name");
  EXPECT_EQ(typedFailureOf<io::EndpointInvalid>([&] { io::parseEndpoint("name:80", host, nullptr, -1, 0); }), kBadPort);
}

TEST(EndpointTest, FormatEndpoint) {
  struct Case {
    const char* host;
    int port;
    int defaultPort;
    int portRange;
    const char* text;
  };
  const Case cases[] = {
      {"::1", 5901, 5900, 100, "[::1]:1"}, {"::1", 7000, 5900, 100, "[::1]::7000"}, {"::1", 5900, 5900, 100, "[::1]"},
      {"[::1]", 80, -1, 0, "[::1]:80"},    {"host", 5899, 5900, 100, "host::5899"}, {"host", 443, 5900, 0, "host:443"},
      {"host", 443, 443, 0, "host"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(io::formatEndpoint(c.host, c.port, c.defaultPort, c.portRange).get(), c.text) << c.text;
  }
}

TEST(EndpointTest, FormattedEndpointsParseBack) {
  for (int port : {1, 5900, 5901, 5999, 6000, 65535}) {
    plat::CharArray text = io::formatEndpoint("fe80::2", port, 5900, 100);
    plat::CharArray host;
    int parsed = 0;
    io::parseEndpoint(text.get(), host, &parsed, 5900, 100);
    EXPECT_STREQ(host.get(), "[fe80::2]") << text.get();
    EXPECT_EQ(parsed, port) << text.get();
  }
}

TEST(EndpointTest, NormaliseAndBrackets) {
  EXPECT_STREQ(io::normaliseEndpoint("[::1]:443", 443).get(), "[::1]");
  EXPECT_STREQ(io::normaliseEndpoint("[::1]:8443", 443).get(), "[::1]:8443");
  EXPECT_STREQ(io::normaliseEndpoint("host:1", 5900).get(), "host:1");
  EXPECT_STREQ(io::hostFromBracketed("[::1]").get(), "::1");
  EXPECT_STREQ(io::hostFromBracketed("name").get(), "name");
  EXPECT_EQ(typedFailureOf<io::EndpointInvalid>([] { io::hostFromBracketed("[::1"); }), kBracket);
}

TEST(EndpointTest, EscapeAndUnescape) {
  EXPECT_STREQ(io::escapeEndpoint("a/b c").get(), "a%2Fb c");
  EXPECT_STREQ(io::escapeEndpoint("x:y@z%\x01\xc3\xa9&'()*+,-.!$;=_~").get(), "x%3Ay%40z%25%01\xc3\xa9&'()*+,-.!$;=_~");
  EXPECT_STREQ(io::unescapeEndpoint("a%2Fb+c", true).get(), "a/b c");
  EXPECT_STREQ(io::unescapeEndpoint("a%2Fb+c", false).get(), "a/b+c");
  // Decoded bytes that are not UTF-8 are repaired, not passed on.
  EXPECT_STREQ(io::unescapeEndpoint("%FFok", false).get(), "\xef\xbf\xbdok");
  for (const char* bad : {"%", "%4", "%zz", "a%00b"})
    EXPECT_EQ(typedFailureOf<io::EndpointInvalid>([&] { io::unescapeEndpoint(bad, false); }), kBadEscape) << bad;
}

TEST(UriTest, ParseUri) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* user;
    const char* password;
    const char* host;
    const char* path;
    const char* query;
    const char* fragment;
  };
  const Case cases[] = {
      {"HTTPS://jo%20e:p%40ss@Example.com:8443//a/b?x=1&y=2#top", "https", "jo e", "p@ss", "Example.com:8443", "a/b",
       "x=1&y=2", "top"},
      // Examples of the generic syntax.
      {"ftp://ftp.is.co.za/rfc/rfc1808.txt", "ftp", nullptr, nullptr, "ftp.is.co.za", "rfc/rfc1808.txt", nullptr,
       nullptr},
      {"http://www.ietf.org/rfc/rfc2396.txt", "http", nullptr, nullptr, "www.ietf.org", "rfc/rfc2396.txt", nullptr,
       nullptr},
      {"ldap://[2001:db8::7]/c=GB?objectClass?one", "ldap", nullptr, nullptr, "[2001:db8::7]", "c=GB",
       "objectClass?one", nullptr},
      {"telnet://192.0.2.16:80/", "telnet", nullptr, nullptr, "192.0.2.16:80", "", nullptr, nullptr},
      {"foo://example.com:8042/over/there?name=ferret#nose", "foo", nullptr, nullptr, "example.com:8042", "over/there",
       "name=ferret", "nose"},
      {"http://a/b/c/d;p?q", "http", nullptr, nullptr, "a", "b/c/d;p", "q", nullptr},
      {"svn+ssh.x-1://u@h", "svn+ssh.x-1", "u", nullptr, "h", "", nullptr, nullptr},
      {"http://h?q#f", "http", nullptr, nullptr, "h", "", "q", "f"},
      {"http://h#f?x", "http", nullptr, nullptr, "h", "", nullptr, "f?x"},
      {"http://[::1]:80?", "http", nullptr, nullptr, "[::1]:80", "", "", nullptr},
      {"http://u:@h", "http", "u", "", "h", "", nullptr, nullptr},
      // No scheme: the whole text is authority and path.
      {"host:5900/path", nullptr, nullptr, nullptr, "host:5900", "path", nullptr, nullptr},
      {"1http://h/p", nullptr, nullptr, nullptr, "1http:", "h/p", nullptr, nullptr},
      {"h/p@q", nullptr, nullptr, nullptr, "h", "p@q", nullptr, nullptr},
      {"", nullptr, nullptr, nullptr, "", "", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    io::Uri uri = io::parseUri(c.text);
    EXPECT_STREQ(uri.scheme.get(), c.scheme);
    EXPECT_STREQ(uri.user.get(), c.user);
    EXPECT_STREQ(uri.password.get(), c.password);
    EXPECT_STREQ(uri.host.get(), c.host);
    EXPECT_STREQ(uri.path.get(), c.path);
    EXPECT_STREQ(uri.query.get(), c.query);
    EXPECT_STREQ(uri.fragment.get(), c.fragment);
  }
}

TEST(UriTest, ParseUriFailures) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"http://a:b:c@host/", kGeneral},        {"http://[::1/x", kBracket},
      {"http://us%00er:pw@host/", kBadEscape}, {"http://user:p%00w@host/", kBadEscape},
      {"http://user:p%zw@host/", kBadEscape},
  };
  for (const Case& c : cases)
    EXPECT_EQ(typedFailureOf<io::EndpointInvalid>([&] { io::parseUri(c.text); }), c.error) << c.text;

  io::Uri none = io::parseUri(nullptr);
  EXPECT_TRUE(none.host.isNull());
  EXPECT_TRUE(none.path.isNull());
}

TEST(UriTest, ComposeRequestTargets) {
  EXPECT_STREQ(io::composePathAndQuery("a/b", "x=1").get(), "/a/b?x=1");
  EXPECT_STREQ(io::composePathAndQuery("/a", "").get(), "/a");
  EXPECT_STREQ(io::composePathAndQuery("", nullptr).get(), "/");

  io::UriParams params;
  params[plat::CharArray("b key")] = plat::CharArray("v/1");
  params[plat::CharArray("a")] = plat::CharArray();
  params[plat::CharArray("c")] = plat::CharArray("\xc3\xa9");
  EXPECT_STREQ(io::composePathWithParams("p", params).get(), "/p?a&b%20key=v%2F1&c=%C3%A9");
  EXPECT_STREQ(io::composePathWithParams("/p", {}).get(), "/p");
}

TEST(UriTest, ParseUriQuery) {
  io::UriParams pairs = io::parseUriQuery("a=1&b=2;c=", false);
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_STREQ(pairs[plat::CharArray("a")].get(), "1");
  EXPECT_STREQ(pairs[plat::CharArray("b")].get(), "2");
  EXPECT_STREQ(pairs[plat::CharArray("c")].get(), "");

  pairs = io::parseUriQuery("k%20ey=v+a%26l", true);
  EXPECT_STREQ(pairs[plat::CharArray("k ey")].get(), "v a&l");
  EXPECT_TRUE(io::parseUriQuery(nullptr, false).empty());
  EXPECT_TRUE(io::parseUriQuery("", false).empty());

  struct Case {
    const char* query;
    const char* error;
  };
  const Case refusals[] = {
      {"a=1&a=2", kGeneral}, {"=1", kGeneral},        {"a=1&&b=2", kGeneral}, {"a=1&", kGeneral},
      {"a", kGeneral},       {"%61=1&a=2", kGeneral}, {"a=%00", kBadEscape},  {"%00=1", kBadEscape},
  };
  for (const Case& c : refusals)
    EXPECT_EQ(typedFailureOf<io::EndpointInvalid>([&] { io::parseUriQuery(c.query, false); }), c.error) << c.query;
}

TEST(EndpointTest, FailureTextsAreLocalised) {
  struct Case {
    const char* locale;
    const char* text;
  };
  const Case cases[] = {
      {"de", "EndpointInvalid: Ungültiger Endpunkt: Port nicht korrekt angegeben"},
      {"es", "EndpointInvalid: Punto de conexión no válido: puerto especificado incorrectamente"},
      {"fr", "EndpointInvalid: Point de connexion non valide : port mal spécifié"},
      {"pt_BR", "EndpointInvalid: Ponto de conexão inválido: porta especificada incorretamente"},
  };
  for (const Case& c : cases) {
    loc::LocaleSetter setter(c.locale);
    plat::CharArray host;
    int port = 0;
    EXPECT_EQ(typedFailureOf<io::EndpointInvalid>([&] { io::parseEndpoint("host:x", host, &port, -1, 0); }), c.text)
        << c.locale;
  }
}

}  // namespace
