// What the host knows about other peers: addresses, protocols, public key and agent.
// All members are thread-safe.
#ifndef PLOVIK_P2P_HOST_PEERSTORE_H_
#define PLOVIK_P2P_HOST_PEERSTORE_H_

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "p2p/core/multiaddr.h"

namespace plovik::p2p {

class Peerstore {
 public:
  // Adds addresses (a /p2p suffix is stripped; duplicates are kept once, in first order).
  void AddAddrs(const PeerId& p, const std::vector<Multiaddr>& addrs);
  std::vector<Multiaddr> Addrs(const PeerId& p) const;
  void ClearAddrs(const PeerId& p);
  void SetProtocols(const PeerId& p, std::vector<std::string> protocols);
  std::vector<std::string> Protocols(const PeerId& p) const;
  bool SupportsProtocol(const PeerId& p, std::string_view protocol) const;
  void SetPublicKey(const PeerId& p, PublicKey key);
  std::optional<PublicKey> PublicKeyOf(const PeerId& p) const;
  void SetAgent(const PeerId& p, std::string agent);
  std::string Agent(const PeerId& p) const;
  std::vector<PeerId> Peers() const;

 private:
  struct Record {
    std::vector<Multiaddr> addrs;
    std::vector<std::string> protocols;
    std::optional<PublicKey> key;
    std::string agent;
  };
  mutable std::mutex mu_;
  // Guarded by mu_.
  std::map<PeerId, Record> peers_;
};

}  // namespace plovik::p2p

#endif  // PLOVIK_P2P_HOST_PEERSTORE_H_
