/*
 * Checks that a sign-in callback URI has the path "install", carries the expected state and names
 * a server, and returns its query parameters.
 */
#include "libs/qoSetup/SignInCallback.h"

#include <cstring>

#include "qocore/base/plat/Exception.h"

namespace qoSetup {

namespace {

constexpr const char kEndpoint[] = "install";
constexpr const char kStateParam[] = "state";
constexpr const char kServerParam[] = "server";

}  // namespace

io::UriParams parseSignInCallback(const char* uri, const char* expectedState) {
  const io::Uri parsed = io::parseUri(uri);
  if (!parsed.path || std::strcmp(parsed.path.c_str(), kEndpoint) != 0) throw plat::Exception("Bad URI endpoint");
  io::UriParams query = io::parseUriQuery(parsed.query.get(), false);
  const auto state = query.find(kStateParam);
  // When the URI has no state, only a null expectedState matches; a state that is present needs an
  // expected one with equal bytes, so sent "abc" against received "abd" fails.
  const bool sameState =
      state == query.end() ? !expectedState : expectedState && std::strcmp(state->second.c_str(), expectedState) == 0;
  if (!sameState) throw plat::Exception("Bad signingInState");
  if (query.find(kServerParam) == query.end()) throw plat::Exception("Missing server param");
  return query;
}

}  // namespace qoSetup
