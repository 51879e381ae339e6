#pragma once
// The browser's sign-in callback, parsed once.  After a sign-in (or a
// sign-up) the portal sends the browser to this application's URL scheme
// with the path "install", the "state" value the signing-in page sent it
// (SignInPages.h) and the ticket in "server"; the single-instance channel
// hands that URI to the wizard dialog, which parses it here before the
// apply-token page redeems the ticket.

#include "qocore/base/io/EndpointUri.h"

namespace qoSetup {

// The callback's query parameters by name (the ticket among them) when the
// URI answers this run's sign-in; expectedState is the state value sent,
// null when none was.  Refusals are plat::Exception, checked in this
// order: a path other than "install", byte for byte ("Bad URI endpoint");
// a "state" other than the one expected, both absent counting as equal
// ("Bad signingInState"); no "server" ("Missing server param"; an empty
// one is a ticket).  A query that the URI parser refuses, a parameter
// given twice among it, throws the parser's failure ("Invalid endpoint").
// Reads nothing but its arguments.
io::UriParams parseSignInCallback(const char* uri, const char* expectedState);

}  // namespace qoSetup
