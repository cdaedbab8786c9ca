// The remote endpoints file: fetched once at start-up from the product's site
// ("<site>/endpoints.json"), it may replace the signalling URL, the account service URL
// and the relay list. A fetched value that is not of the right form is ignored (and
// logged), so the built-in value stays.
#ifndef PLOVIK_CONFIG_ENDPOINTS_H_
#define PLOVIK_CONFIG_ENDPOINTS_H_

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"
#include "logfile/logger.h"

namespace plovik::config {

// The file's members; keys are matched without regard to case, others are ignored.
struct RemoteEndpoints {
  std::string signalURL;
  std::string accountURL;
  std::string libp2pRelay;
};

// `site` trimmed, every trailing "/" removed, then "/endpoints.json"; empty when the
// site is blank.
std::string EndpointsURLFor(std::string_view site);
// `EndpointsURLFor(OfficialSite())`.
std::string EndpointsURL();

// Fetches `EndpointsURL()` (5 s in all, at most 1 MiB read) and applies it, logging
// ignored values to the main log. Errors: "official site is empty"; the HTTP client's
// error unchanged; "<url>: <status line>" for a status other than 200 (for example
// "https://site/endpoints.json: 404 Not Found"); "decode endpoints: <json error>". On
// any error no setting changes. Called once at start-up before other tasks start.
Status LoadRemoteEndpoints();

// `LoadRemoteEndpoints` for an explicit URL, time-out and log.
Status LoadRemoteEndpointsFrom(const std::string& url, std::chrono::milliseconds timeout,
                               logfile::Logger& log);

// Replaces each setting whose member, trimmed, is not empty and has the right form: a
// ws or wss URL for the signalling server, an http or https URL for the account
// service, relay multiaddrs for the relay list. Others are logged to `log` as
// "remote endpoints: ignoring <key> <quoted value>: <why>".
void ApplyRemoteEndpoints(const RemoteEndpoints& r, logfile::Logger& log);

// Form checks: nothing when `s` is usable, else why not.
Status CheckURL(std::string_view s, std::string_view scheme_a, std::string_view scheme_b);
// Every comma-separated entry (blanks dropped, at least one) must look like
// "/ip4|ip6|dns|dns4|dns6/<host>/tcp|udp/<port>/.../p2p/<peer ID>".
Status CheckRelayList(std::string_view list);

}  // namespace plovik::config

#endif  // PLOVIK_CONFIG_ENDPOINTS_H_
