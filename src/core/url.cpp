#include "core/url.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

namespace oz::core {

namespace {

// Only what rebuilding a clone address needs, checked against the URL grammar so that a text
// which merely looks like a URL is left alone rather than rebuilt into something else.

bool isAlpha(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
bool isUnreserved(char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}
bool isControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

// The length of the scheme when `text` starts with one followed by "://", else 0.
size_t schemeLength(std::string_view text) {
  if (text.empty() || !isAlpha(text[0])) return 0;
  size_t i = 1;
  while (i < text.size() &&
         (isAlpha(text[i]) || isDigit(text[i]) || std::string_view("+.-").contains(text[i]))) {
    ++i;
  }
  return text.substr(i).starts_with("://") ? i : 0;
}

// %-escapes decoded (and "+" as a space in a query); nullopt for a "%" without two hex digits,
// and for an escaped control character, which git would not receive as written (a NUL ends an
// argument).
std::optional<std::string> unescape(std::string_view text, bool query) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (text.size() - i < 3) return std::nullopt;
      const int hi = hexValue(text[i + 1]);
      const int lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      const char decoded = static_cast<char>(hi * 16 + lo);
      if (isControl(decoded)) return std::nullopt;
      out.push_back(decoded);
      i += 2;
    } else if (query && text[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool validUserInfo(std::string_view text) {
  return unescape(text, false).has_value() && std::all_of(text.begin(), text.end(), [](char c) {
           return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '%';
         });
}

bool validPort(std::string_view port) {
  if (port.size() > 5 || !std::all_of(port.begin(), port.end(), isDigit)) return false;
  return port.empty() || std::stoi(std::string(port)) <= 65535;
}

// host[:port]: a registered name or an IP address in brackets; no escapes, which no host needs.
bool validHostPort(std::string_view text) {
  std::string_view port;
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    const std::string_view literal = text.substr(1, close - 1);
    if (!std::all_of(literal.begin(), literal.end(),
                     [](char c) { return hexValue(c) >= 0 || c == ':' || c == '.'; })) {
      return false;
    }
    const std::string_view rest = text.substr(close + 1);
    if (rest.empty()) return true;
    if (!rest.starts_with(':')) return false;
    port = rest.substr(1);
  } else {
    const size_t colon = text.find(':');
    const std::string_view host = text.substr(0, colon);
    if (!std::all_of(host.begin(), host.end(),
                     [](char c) { return isUnreserved(c) || isSubDelim(c); })) {
      return false;
    }
    if (colon == std::string_view::npos) return true;
    port = text.substr(colon + 1);
  }
  return validPort(port);
}

struct ParsedURL {
  std::string address{};  // scheme://host[:port]/decoded path
  std::string_view query{};
};

std::optional<ParsedURL> parseURL(std::string_view text, size_t schemeLen) {
  if (std::any_of(text.begin(), text.end(), isControl)) return std::nullopt;
  std::string scheme(text.substr(0, schemeLen));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](char c) { return isAlpha(c) ? static_cast<char>(c | 0x20) : c; });
  std::string_view rest = text.substr(schemeLen + 3);

  // The fragment goes first: a "?" inside it starts no query.
  rest = rest.substr(0, rest.find('#'));
  std::string_view query;
  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  const size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash);

  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    if (!validUserInfo(authority.substr(0, at))) return std::nullopt;
    authority = authority.substr(at + 1);
  }
  if (!validHostPort(authority)) return std::nullopt;
  auto decodedPath = unescape(path, false);
  if (!decodedPath) return std::nullopt;
  return ParsedURL{scheme + "://" + std::string(authority) + *decodedPath, query};
}

// The first value of "ref" in a query; a pair that does not decode is no pair.
std::string refParameter(std::string_view query) {
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? "" : query.substr(amp + 1);
    const size_t eq = pair.find('=');
    auto key = unescape(pair.substr(0, eq), true);
    if (!key || *key != "ref") continue;
    auto value = unescape(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
    if (value) return *value;
  }
  return "";
}

}  // namespace

bool isLocalAddress(std::string_view address) {
  if (address.starts_with("file://")) return true;
  if (address.find("://") != std::string_view::npos) return false;
  if (address.find("::") != std::string_view::npos) return false;
  const size_t colon = address.find(':');
  return colon == std::string_view::npos || address.find('/') < colon;
}

RefAddress splitRefSuffix(std::string_view repoURL) {
  const RefAddress unchanged{std::string(repoURL), ""};
  if (repoURL.find('?') == std::string_view::npos) return unchanged;
  if (const size_t schemeLen = schemeLength(repoURL)) {
    auto parsed = parseURL(repoURL, schemeLen);
    if (!parsed) return unchanged;
    return {std::move(parsed->address), refParameter(parsed->query)};
  }
  // An scp-like address or a local path has no query; the suffix is the lookup's own.
  constexpr std::string_view kSuffix = "?ref=";
  const size_t at = repoURL.rfind(kSuffix);
  if (at == std::string_view::npos) return unchanged;
  return {std::string(repoURL.substr(0, at)), std::string(repoURL.substr(at + kSuffix.size()))};
}

}  // namespace oz::core
