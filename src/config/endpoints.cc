/*
 * Builds the endpoints-file URL from the official site, downloads and decodes that file, and
 * merges it into the endpoints read from CurrentEndpoints before writing them back with
 * SetEndpoints. Each remote value is trimmed and checked first: the signalling and account URLs by
 * CheckURL with their scheme pairs, and the relay list by CheckRelayList over comma-separated
 * multiaddrs. A blank field keeps its current value, and a field that fails its check is logged
 * and skipped, so a bad remote file changes only the fields that pass.
 */
#include "config/endpoints.h"

#include <vector>

#include <arpa/inet.h>

#include "base/http/client.h"
#include "base/json/json.h"
#include "base/text.h"
#include "base/unicode.h"
#include "config/settings.h"

namespace plovik::config {

// Maps the JSON keys to RemoteEndpoints members for json::Unmarshal.
constexpr auto JsonFields(json::Tag<RemoteEndpoints>) {
  return json::Fields(json::Field("signalURL", &RemoteEndpoints::signalURL),
                      json::Field("accountURL", &RemoteEndpoints::accountURL),
                      json::Field("libp2pRelay", &RemoteEndpoints::libp2pRelay));
}

// Surrounding blanks and every trailing slash are removed before /endpoints.json is appended, so a
// site made only of blanks or slashes gives "", which LoadRemoteEndpointsFrom rejects.
std::string EndpointsURLFor(std::string_view site) {
  site = TrimUnicodeSpace(site);
  while (!site.empty() && site.back() == '/')
    site.remove_suffix(1);
  if (site.empty()) return "";
  return std::string(site) + "/endpoints.json";
}

std::string EndpointsURL() {
  return EndpointsURLFor(OfficialSite());
}

Status LoadRemoteEndpoints() {
  return LoadRemoteEndpointsFrom(EndpointsURL(), std::chrono::seconds(5), logfile::Main());
}

Status LoadRemoteEndpointsFrom(const std::string& url, std::chrono::milliseconds timeout,
                               logfile::Logger& log) {
  if (url.empty()) return Errorf("official site is empty");
  http::Request req;
  req.url = url;
  req.headers = {{"Accept", "application/json"}};
  http::Options opt;
  opt.timeout = timeout;
  // Caps the body at 1 << 20 = 1,048,576 bytes.
  opt.max_body = 1 << 20;
  Result<http::Response> resp = http::Do(Ctx::Background(), req, opt);
  if (!resp) return resp.error();
  // Any status other than 200, including other 2xx codes, is an error naming the URL.
  if (resp->status != 200) return Errorf("{}: {}", url, resp->status_text);
  RemoteEndpoints r;
  // Nothing is applied unless decoding succeeds; a decode error is wrapped with context.
  if (Status s = json::Unmarshal(resp->body, r); !s) return s.error().Wrap("decode endpoints");
  ApplyRemoteEndpoints(r, log);
  return OkStatus();
}

namespace {

bool HasSpaceOrControl(std::string_view s) {
  for (char c : s) {
    // The unsigned compare lets bytes above 0x7f (UTF-8) pass, while every byte up to space and
    // DEL fails.
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

Status CheckURL(std::string_view s, std::string_view scheme_a, std::string_view scheme_b) {
  const size_t sep = s.find("://");
  if (sep == std::string_view::npos) return Errorf("not a URL");
  const std::string scheme = ToLowerAscii(s.substr(0, sep));
  if (scheme != scheme_a && scheme != scheme_b)
    return Errorf("not a {} or {} URL", scheme_a, scheme_b);
  if (HasSpaceOrControl(s)) return Errorf("blank or control character in URL");
  std::string_view authority = s.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // Drops user info up to and including the first @.
  authority.remove_prefix(authority.find('@') == std::string_view::npos ? 0
                                                                        : authority.find('@') + 1);
  std::string_view host = authority, port;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return Errorf("bad IPv6 host");
    host = authority.substr(1, close - 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return Errorf("bad port");
    if (!rest.empty()) port = rest.substr(1);
  } else if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (port.empty()) return Errorf("bad port");
  }
  if (host.empty()) return Errorf("no host");
  if (!port.empty()) {
    int n = 0;
    for (char c : port) {
      // n is checked after each digit, so it cannot overflow: "99999" fails at its fifth digit
      // because 99999 > 65535.
      if (c < '0' || c > '9' || (n = n * 10 + (c - '0')) > 65535) return Errorf("bad port");
    }
  }
  return OkStatus();
}

namespace {

// "/ip4/h/udp/4001/quic-v1/p2p/ID" splits into 7 parts; the minimum of 6 is protocol, host, tcp or
// udp, port, p2p and ID.
Status CheckMultiaddr(std::string_view a) {
  if (a.empty() || a.front() != '/') return Errorf("{} is not a multiaddr", Quote(a));
  std::vector<std::string_view> parts;
  for (std::string_view rest = a.substr(1);;) {
    const size_t slash = rest.find('/');
    parts.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  auto bad = [&](std::string_view why) { return Errorf("{}: {}", Quote(a), why); };
  if (parts.size() < 6) return bad("too short for a relay address");
  for (std::string_view p : parts) {
    // A doubled or trailing slash produces an empty component.
    if (p.empty()) return bad("empty component");
  }
  const std::string_view proto = parts[0], host = parts[1];
  unsigned char buf[16];
  // inet_pton needs a NUL-terminated string, hence the copy; buf only receives the parsed bytes.
  const std::string h(host);
  if (proto == "ip4") {
    if (::inet_pton(AF_INET, h.c_str(), buf) != 1) return bad("bad ip4 address");
  } else if (proto == "ip6") {
    if (::inet_pton(AF_INET6, h.c_str(), buf) != 1) return bad("bad ip6 address");
  } else if (proto == "dns" || proto == "dns4" || proto == "dns6") {
    for (char c : host) {
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.'))
        return bad("bad host name");
    }
  } else {
    return bad("does not start with ip4, ip6, dns, dns4 or dns6");
  }
  // Components between the port and p2p are not inspected.
  if (parts[2] != "udp" && parts[2] != "tcp") return bad("no tcp or udp port");
  int port = 0;
  for (char c : parts[3]) {
    if (c < '0' || c > '9' || (port = port * 10 + (c - '0')) > 65535) return bad("bad port");
  }
  if (parts[parts.size() - 2] != "p2p") return bad("does not end in /p2p/<peer ID>");
  static constexpr std::string_view kBase58 =
      "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  for (char c : parts.back()) {
    if (kBase58.find(c) == std::string_view::npos) return bad("bad peer ID");
  }
  return OkStatus();
}

}  // namespace

// For example, " a ,, b " checks a and b and skips the blank middle entry; the first failing
// status is returned unchanged.
Status CheckRelayList(std::string_view list) {
  size_t entries = 0;
  for (std::string_view rest = list;;) {
    const size_t comma = rest.find(',');
    const std::string_view entry = TrimUnicodeSpace(rest.substr(0, comma));
    if (!entry.empty()) {
      entries++;
      if (Status s = CheckMultiaddr(entry); !s) return s;
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (entries == 0) return Errorf("no relay address");
  return OkStatus();
}

void ApplyRemoteEndpoints(const RemoteEndpoints& r, logfile::Logger& log) {
  // Starting from the current values lets blank or rejected remote fields keep them.
  Endpoints e = CurrentEndpoints();
  auto apply = [&](std::string_view key, std::string_view value, const Status& check,
                   std::string& setting) {
    if (!check) {
      log.Printf("remote endpoints: ignoring {} {}: {}", key, Quote(value),
                 check.error().message());
      return;
    }
    setting = std::string(value);
  };
  if (auto v = TrimUnicodeSpace(r.signalURL); !v.empty())
    apply("signalURL", v, CheckURL(v, "ws", "wss"), e.signal_url);
  if (auto v = TrimUnicodeSpace(r.accountURL); !v.empty())
    apply("accountURL", v, CheckURL(v, "http", "https"), e.account_url);
  if (auto v = TrimUnicodeSpace(r.libp2pRelay); !v.empty())
    apply("libp2pRelay", v, CheckRelayList(v), e.relay_list);
  // One SetEndpoints call with the merged result, after all three checks.
  SetEndpoints(e);
}

}  // namespace plovik::config
