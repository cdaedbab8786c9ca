/*
 * Keeps one record per peer in a map under a single mutex, holding addresses, protocols, public
 * key and agent string. Setters create the record on first use through operator[]. Getters use
 * find and return an empty value for an unknown peer, so reading never adds a peer. Every accessor
 * copies its result out under the lock, so callers never hold a reference into the map.
 */
#include "p2p/host/peerstore.h"

#include <algorithm>

namespace plovik::p2p {

void Peerstore::AddAddrs(const PeerId& p, const std::vector<Multiaddr>& addrs) {
  std::lock_guard lk(mu_);
  // peers_[p] creates the record if it is missing, so even a call whose addresses are all skipped
  // makes `p` show up in Peers().
  auto& list = peers_[p].addrs;
  for (const Multiaddr& a : addrs) {
    // Comparing the address without its /p2p suffix makes the same address with and without the
    // peer ID count as one entry.
    Multiaddr bare = a.WithoutTrailingPeerId();
    // An address that held nothing but the peer ID is empty after stripping and is dropped.
    if (bare.empty()) continue;
    // A linear search keeps the first-seen order, so each added address costs a scan of the
    // current list.
    if (std::find(list.begin(), list.end(), bare) == list.end()) list.push_back(std::move(bare));
  }
}

std::vector<Multiaddr> Peerstore::Addrs(const PeerId& p) const {
  std::lock_guard lk(mu_);
  auto it = peers_.find(p);
  return it == peers_.end() ? std::vector<Multiaddr>{} : it->second.addrs;
}

void Peerstore::ClearAddrs(const PeerId& p) {
  std::lock_guard lk(mu_);
  if (auto it = peers_.find(p); it != peers_.end()) it->second.addrs.clear();
}

void Peerstore::SetProtocols(const PeerId& p, std::vector<std::string> protocols) {
  std::lock_guard lk(mu_);
  // The new list replaces the old one rather than merging with it.
  peers_[p].protocols = std::move(protocols);
}

std::vector<std::string> Peerstore::Protocols(const PeerId& p) const {
  std::lock_guard lk(mu_);
  auto it = peers_.find(p);
  return it == peers_.end() ? std::vector<std::string>{} : it->second.protocols;
}

bool Peerstore::SupportsProtocol(const PeerId& p, std::string_view protocol) const {
  std::lock_guard lk(mu_);
  auto it = peers_.find(p);
  if (it == peers_.end()) return false;
  // Returns false both for an unknown peer and for a known peer without the protocol.
  return std::find(it->second.protocols.begin(), it->second.protocols.end(), protocol) !=
         it->second.protocols.end();
}

void Peerstore::SetPublicKey(const PeerId& p, PublicKey key) {
  std::lock_guard lk(mu_);
  peers_[p].key = std::move(key);
}

std::optional<PublicKey> Peerstore::PublicKeyOf(const PeerId& p) const {
  std::lock_guard lk(mu_);
  auto it = peers_.find(p);
  return it == peers_.end() ? std::nullopt : it->second.key;
}

void Peerstore::SetAgent(const PeerId& p, std::string agent) {
  std::lock_guard lk(mu_);
  peers_[p].agent = std::move(agent);
}

std::string Peerstore::Agent(const PeerId& p) const {
  std::lock_guard lk(mu_);
  auto it = peers_.find(p);
  return it == peers_.end() ? std::string() : it->second.agent;
}

std::vector<PeerId> Peerstore::Peers() const {
  std::lock_guard lk(mu_);
  std::vector<PeerId> out;
  for (const auto& [id, r] : peers_)
    out.push_back(id);
  return out;
}

}  // namespace plovik::p2p
