// Repository addresses as sources write them: the "?ref=" suffix that names a branch or tag, taken
// off so that git gets an address it can clone. Install, the update lookup and search all meet
// such addresses, so the rules live here once.
#pragma once

#include <string>
#include <string_view>

namespace oz::core {

// A repository address with its "?ref=" suffix taken off.
struct RefAddress {
  std::string address{};  // what git clones
  std::string ref{};      // branch or tag; empty: main, else the default branch
};

// Splits "ADDRESS?ref=REF", as the marketplace lookup writes it, into what git clones and the ref.
//
// A URL (a scheme, then "://") that contains "?" is parsed and rebuilt as lower-cased scheme +
// "://" + host[:port] + path with its %-escapes decoded; user information, query and fragment are
// dropped, and the ref is the first "ref" query value that decodes, decoded as queries are ("+"
// is a space). A URL that does not parse (a control character, written or %-escaped, a malformed
// %-escape outside the query, user information or a host or port that no URL has) is used
// unchanged with no ref.
// Anything else (an scp-like "host:path" or a local path) is split at its last "?ref=", the ref
// taken verbatim; without "?ref=" it is used unchanged. Linear in the input, and no result is
// longer than it.
RefAddress splitRefSuffix(std::string_view repoURL);

// Whether git would reach `address` on this machine's own file system: a file:// URL, or a path
// (no "://", no transport "::", and no ":" before the first "/" that would make it scp-like
// "host:path").
bool isLocalAddress(std::string_view address);

}  // namespace oz::core
