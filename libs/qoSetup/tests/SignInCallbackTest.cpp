// The browser's sign-in callback as the wizard parses it: the refusals in
// their order, and the forms accepted.

#include <gtest/gtest.h>

#include <string>

#include "libs/qoSetup/SetupComms.h"
#include "libs/qoSetup/SignInCallback.h"
#include "qocore/base/plat/Exception.h"
#include "testing/FailureOf.h"

namespace {

constexpr const char kSentState[] = "AbCdEfGh-_0";

// The parameters as "name=value" joined by blanks, or the refusal.
std::string parsed(const std::string& query, const char* expected, const std::string& path = "install") {
  const std::string uri = std::string(qoSetup::kUrlScheme) + ":///" + path + "?" + query;
  std::string out;
  const std::string failure = yarl_test::failureOf<plat::Exception>([&] {
    for (const auto& [name, value] : qoSetup::parseSignInCallback(uri.c_str(), expected))
      out += std::string(out.empty() ? "" : " ") + name.c_str() + "=" + value.c_str();
  });
  return failure == yarl_test::kNothingThrown ? out : "refused: " + failure;
}

TEST(SignInCallbackTest, RefusalsComeInTheirOrderPathStateServer) {
  struct Case {
    const char* path;
    std::string query;
    const char* answer;
  };
  // clang-format off
  const Case cases[] = {
      // Everything wrong: the path is named first, then the state.
      {"Install",      "state=other",                      "refused: Bad URI endpoint"},
      {"install/more", "state=AbCdEfGh-_0&server=t1",      "refused: Bad URI endpoint"},
      {"",             "state=AbCdEfGh-_0&server=t1",      "refused: Bad URI endpoint"},
      {"install",      "state=other",                      "refused: Bad signingInState"},
      // One character off.
      {"install",      "state=AbCdEfGh-_1&server=t1",      "refused: Bad signingInState"},
      {"install",      "server=t1",                        "refused: Bad signingInState"},
      {"install",      "state=AbCdEfGh-_0",                "refused: Missing server param"},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(parsed(c.query, kSentState, c.path), c.answer) << c.path << "?" << c.query;
}

TEST(SignInCallbackTest, TheFormsAccepted) {
  struct Case {
    std::string query;
    const char* expected;
    const char* answer;
  };
  // clang-format off
  const Case cases[] = {
      {"state=AbCdEfGh-_0&server=t1",  kSentState, "server=t1 state=AbCdEfGh-_0"},
      {"state=AbCdEfGh-_0;server=t1",  kSentState, "server=t1 state=AbCdEfGh-_0"},
      // An empty ticket is a ticket: its redemption fails, not this check.
      {"server=&state=AbCdEfGh-_0",    kSentState, "server= state=AbCdEfGh-_0"},
      // No state sent, none received.
      {"server=t1",                    nullptr,    "server=t1"},
      {"state=AbCdEfGh-_0&server=t1",  nullptr,    "refused: Bad signingInState"},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(parsed(c.query, c.expected), c.answer) << c.query;
}

// A parameter given twice is refused whichever it is: two tickets, or two
// states of which one may be the one sent, answer no sign-in.
TEST(SignInCallbackTest, ARepeatedParameterIsRefused) {
  for (const char* query : {"state=AbCdEfGh-_0&server=t1&server=t2", "state=AbCdEfGh-_0&state=x&server=t1",
                            "state=x&state=AbCdEfGh-_0&server=t1"}) {
    EXPECT_EQ(parsed(query, kSentState).rfind("refused: Invalid endpoint", 0), 0u) << query;
  }
}

}  // namespace
