// The libp2p configuration record passed by value to every libp2p operation, with
// its derived values: the relay list parsing, validation and the viewer's wait for
// the host's published addresses.
#ifndef PLOVIK_TRANSPORT_LIBP2P_CONFIG_H_
#define PLOVIK_TRANSPORT_LIBP2P_CONFIG_H_

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace plovik::libp2p {

struct Config {
  bool Enabled = false;                   // libp2p transport switched on
  std::string SignalURL;                  // the signalling server's URL
  std::string Room;                       // the host's device ID
  std::string Pin;                        // the PIN sent with the room join
  std::string SelfID;                     // the own device ID
  std::vector<std::string> RelayAddrs;    // full relay multiaddrs ending in /p2p/<peer ID>
  std::chrono::nanoseconds AddrsWait{0};  // 0 or less: `AddrsWaitDuration`'s default
};

// Splits a comma-separated relay list: pieces trimmed of white space, blank pieces
// dropped, order kept. An all-blank list gives an empty list. No other check.
std::vector<std::string> ParseRelayList(std::string_view list);

// "libp2p: signal URL is required" when `SignalURL` is blank, else "libp2p: room is
// required" when `Room` is blank; OK otherwise.
Status Validate(const Config& c);

// `AddrsWait` when above zero; else 45 s with at least one relay address, else 12 s.
std::chrono::nanoseconds AddrsWaitDuration(const Config& c);

// True when at least one relay address is not blank.
bool HasRelay(const Config& c);

}  // namespace plovik::libp2p

#endif  // PLOVIK_TRANSPORT_LIBP2P_CONFIG_H_
