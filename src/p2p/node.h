// A ready libp2p node: a host with the QUIC v1 transport, listening by default on
// "/ip4/0.0.0.0/udp/0/quic-v1" with a fresh Ed25519 identity.
#ifndef PLOVIK_P2P_NODE_H_
#define PLOVIK_P2P_NODE_H_

#include <optional>

#include "p2p/host/host.h"
#include "p2p/quic/transport.h"

namespace plovik::p2p {

struct NodeOptions {
  std::optional<PrivateKey> key;  // a fresh identity when empty
  std::vector<Multiaddr> listen;  // "/ip4/0.0.0.0/udp/0/quic-v1" when empty
  bool ping = true;
  std::string agent_version;  // the host default when empty
  quic::Options quic;
  std::function<std::vector<Multiaddr>(std::vector<Multiaddr>)> addrs_factory;
};

// Errors: "p2p: new node: ..." with the failing step.
Result<std::unique_ptr<Host>> NewNode(NodeOptions options = {});

}  // namespace plovik::p2p

#endif  // PLOVIK_P2P_NODE_H_
