/*
 * Builds a host from NodeOptions by filling in defaults for the key, listen address and agent. It
 * then creates one QUIC transport from the same key and passes it to Host::New. Each failing
 * step's error is wrapped with "p2p: new node".
 */
#include "p2p/node.h"

namespace plovik::p2p {

Result<std::unique_ptr<Host>> NewNode(NodeOptions o) {
  HostOptions h;
  if (o.key) {
    h.key = std::move(*o.key);
  } else {
    Result<PrivateKey> k = PrivateKey::Generate();
    if (!k) return k.error().Wrap("p2p: new node");
    h.key = std::move(*k);
  }
  h.listen = std::move(o.listen);
  // Port 0 lets the system pick a free UDP port.
  if (h.listen.empty()) h.listen.push_back(*Multiaddr::Parse("/ip4/0.0.0.0/udp/0/quic-v1"));
  h.ping = o.ping;
  if (!o.agent_version.empty()) h.agent_version = std::move(o.agent_version);
  h.addrs_factory = std::move(o.addrs_factory);
  Result<std::unique_ptr<Transport>> quic = quic::NewTransport(h.key, o.quic);
  if (!quic) return quic.error().Wrap("p2p: new node");
  std::vector<std::unique_ptr<Transport>> transports;
  transports.push_back(std::move(*quic));
  Result<std::unique_ptr<Host>> host = Host::New(std::move(h), std::move(transports));
  if (!host) return host.error().Wrap("p2p: new node");
  return host;
}

}  // namespace plovik::p2p
