/*
 * Parses relay lists and derives validation, wait times and relay presence from a libp2p Config,
 * with no network access.
 */
#include "transport/libp2p/config.h"

#include "base/unicode.h"

namespace plovik::libp2p {

using namespace std::chrono_literals;

std::vector<std::string> ParseRelayList(std::string_view list) {
  std::vector<std::string> out;
  // Blank input returns early; the loop would give the same empty result.
  if (TrimUnicodeSpace(list).empty()) return out;
  while (true) {
    const size_t comma = list.find(',');
    // When comma is npos, substr takes the rest of the list, so the last piece goes through the
    // same step. For example "a, ,b" gives the pieces "a", "" and "b", which results in [a, b].
    const std::string_view piece = TrimUnicodeSpace(list.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

Status Validate(const Config& c) {
  if (TrimUnicodeSpace(c.SignalURL).empty()) return Errorf("libp2p: signal URL is required");
  if (TrimUnicodeSpace(c.Room).empty()) return Errorf("libp2p: room is required");
  return OkStatus();
}

std::chrono::nanoseconds AddrsWaitDuration(const Config& c) {
  // A negative wait is treated like zero and falls to the default.
  if (c.AddrsWait > 0ns) return c.AddrsWait;
  // Any entry counts here, blank or not: the wait follows the configured list.
  return c.RelayAddrs.empty() ? std::chrono::nanoseconds(12s) : std::chrono::nanoseconds(45s);
}

bool HasRelay(const Config& c) {
  for (const std::string& a : c.RelayAddrs) {
    // Unlike AddrsWaitDuration, blank entries are ignored here, so a list of {" "} has no relay
    // but still gets the 45 s wait.
    if (!TrimUnicodeSpace(a).empty()) return true;
  }
  return false;
}

}  // namespace plovik::libp2p
