// Normalising the account service's base URL.
#include <string>

#include "account/account.h"
#include "base/text.h"
#include "base/unicode.h"

namespace plovik::account {
namespace {

// Follows the URI scheme grammar: the first character must be a letter; later ones may be letters,
// digits, "+", "-" or ".".
bool SchemeChar(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool HexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The first malformed "%" escape in `s`, or empty.
std::string_view BadEscape(std::string_view s) {
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '%') continue;
    // A "%" needs two hex digits after it. One too close to the end is reported with what is left:
    // in "/%z" it gives "%z".
    if (i + 2 >= s.size() || !HexDigit(s[i + 1]) || !HexDigit(s[i + 2]))
      return s.substr(i, std::min<size_t>(3, s.size() - i));
  }
  return {};
}

struct Url {
  std::string scheme;
  bool has_authority = false;
  std::string userinfo;  // with its "@"
  std::string host;      // with the port
  std::string path;      // or the opaque part of a URL without "//"
};

Result<Url> Parse(std::string_view s) {
  // Every parse error quotes the whole input ahead of the reason.
  auto fail = [&](std::string_view why) { return Errorf("parse {}: {}", Quote(s), why); };
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return fail("invalid control character in URL");
  }
  Url u;
  // The text is cut at "#" first, so a "?" inside a fragment is ignored; the query and fragment
  // are dropped entirely.
  std::string_view rest = s.substr(0, s.find('#'));
  rest = rest.substr(0, rest.find('?'));
  // A leading ":" means an empty scheme, as in "://h".
  if (!rest.empty() && rest.front() == ':') return fail("missing protocol scheme");
  // The text before the first ":" counts as the scheme only if every character fits; "example.org"
  // gets no scheme and later fails the http/https check.
  for (size_t i = 0; i < rest.size(); i++) {
    if (rest[i] == ':') {
      u.scheme = std::string(rest.substr(0, i));
      rest.remove_prefix(i + 1);
      break;
    }
    if (!SchemeChar(rest[i], i == 0)) break;
  }
  // An authority exists only after "//"; "http:example.org" gets none, so its host stays empty and
  // normalising rejects it.
  if (rest.substr(0, 2) == "//") {
    u.has_authority = true;
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
      u.userinfo = std::string(authority.substr(0, at + 1));
      authority.remove_prefix(at + 1);
    }
    const size_t bracket = authority.rfind(']');
    const size_t colon = authority.rfind(':');
    // Only a colon after the last "]" starts a port, so "[::1]:9090" has port 9090, while "[::1]"
    // has no port.
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
      const std::string_view port = authority.substr(colon + 1);
      for (char c : port) {
        if (c < '0' || c > '9')
          return fail("invalid port " + Quote(authority.substr(colon)) + " after host");
      }
    }
    if (authority.find(' ') != std::string_view::npos)
      return fail("invalid character \" \" in host name");
    u.host = std::string(authority);
  }
  // Escapes are checked in what follows the authority, or in everything after the scheme when
  // there is no authority.
  if (std::string_view bad = BadEscape(rest); !bad.empty())
    return fail("invalid URL escape " + Quote(bad));
  u.path = std::string(rest);
  return u;
}

}  // namespace

Result<std::string> NormalizeBaseURL(std::string_view raw) {
  const std::string_view s = TrimUnicodeSpace(raw);
  if (s.empty()) return Errorf("empty account url");
  Result<Url> u = Parse(s);
  if (!u) return u.error();
  // The scheme is matched without regard to case and written lower-case; the host keeps its case.
  const std::string scheme = ToLowerAscii(u->scheme);
  if (scheme != "http" && scheme != "https") return Errorf("account url must be http or https");
  if (!u->path.empty() && u->path.back() == '/') u->path.pop_back();
  std::string out = scheme + ":";
  if (u->has_authority) out += "//" + u->userinfo + u->host;
  out += u->path;
  while (!out.empty() && out.back() == '/')
    out.pop_back();
  if (out.empty() || u->host.empty()) return Errorf("invalid account url");
  return out;
}

}  // namespace plovik::account
