// Events the host emits on its bus.
#ifndef PLOVIK_P2P_HOST_EVENTS_H_
#define PLOVIK_P2P_HOST_EVENTS_H_

#include <optional>
#include <string>
#include <vector>

#include "p2p/core/network.h"

namespace plovik::p2p {

enum class Connectedness { kNotConnected, kConnected, kLimited };

// Identify with a peer finished on `conn`.
struct EvtPeerIdentificationCompleted {
  PeerId peer;
  std::shared_ptr<Connection> conn;
  std::vector<Multiaddr> listen_addrs;
  std::vector<std::string> protocols;
  // Where the peer sees this node (without a /p2p suffix), when it said.
  std::optional<Multiaddr> observed_addr;
  std::string agent_version;
  std::string protocol_version;
};

struct EvtPeerIdentificationFailed {
  PeerId peer;
  std::shared_ptr<Connection> conn;
  Error reason;
};

// A peer's protocol list changed (identify push).
struct EvtPeerProtocolsUpdated {
  PeerId peer;
  std::vector<std::string> protocols;
};

struct EvtPeerConnectednessChanged {
  PeerId peer;
  Connectedness connectedness;
};

struct EvtLocalProtocolsUpdated {
  std::vector<std::string> added;
  std::vector<std::string> removed;
};

}  // namespace plovik::p2p

#endif  // PLOVIK_P2P_HOST_EVENTS_H_
