// The local peer profile sent with every room join and in the warm-up report: system,
// architecture, application version, time zone name and machine model.
#ifndef PLOVIK_TRANSPORT_CONNECT_PROFILE_H_
#define PLOVIK_TRANSPORT_CONNECT_PROFILE_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "signaling/envelope.h"

namespace plovik::connect {

// The time zone name by the rule of the profile, from its inputs: `tz_env` is $TZ
// (nullopt when unset), `loads` says whether a zone name or path can be loaded, and
// `abbreviation` is the abbreviation of the zone in effect now. The process zone's
// name is $TZ when it names a loadable zone ("UTC" when $TZ is empty or does not
// load, "Local" when $TZ is unset and /etc/localtime loads, or names /etc/localtime);
// a name other than "Local" is the answer, else $TZ trimmed when not empty, else the
// abbreviation.
std::string TimezoneName(const std::optional<std::string>& tz_env,
                         const std::function<bool(const std::string&)>& loads,
                         std::string_view abbreviation);
// `TimezoneName` for this process (system zoneinfo files, localtime_r).
std::string LocalTimezone();

// The first non-blank trimmed content of the DMI product-name files, else empty.
std::string ReadModel(const std::vector<std::string>& paths = {
                          "/sys/devices/virtual/dmi/id/product_name",
                          "/sys/class/dmi/id/product_name"});

// {"linux", "amd64", the application version, `LocalTimezone()`, `ReadModel()`}.
signaling::PeerProfile LocalPeerProfile();
// The local profile as JSON for a join's message field.
Result<std::string> EncodeLocalPeerProfile();

}  // namespace plovik::connect

#endif  // PLOVIK_TRANSPORT_CONNECT_PROFILE_H_
