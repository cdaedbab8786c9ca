// Multiaddrs in their binary and text forms. Known protocols: ip4, ip6, ip6zone, dns,
// dns4, dns6, dnsaddr, tcp, udp, quic, quic-v1, p2p (input alias ipfs), p2p-circuit,
// tls, noise, ws, wss, webtransport, certhash. Parsing is strict: malformed input
// is an error value, never a crash.
#ifndef PLOVIK_P2P_CORE_MULTIADDR_H_
#define PLOVIK_P2P_CORE_MULTIADDR_H_

#include <optional>
#include <string>
#include <vector>

#include "p2p/core/peer_id.h"

namespace plovik::p2p {

enum ProtoCode : uint32_t {
  kP_IP4 = 4,
  kP_TCP = 6,
  kP_UDP = 273,
  kP_IP6 = 41,
  kP_IP6ZONE = 42,
  kP_DNS = 53,
  kP_DNS4 = 54,
  kP_DNS6 = 55,
  kP_DNSADDR = 56,
  kP_P2P = 421,
  kP_CIRCUIT = 290,
  kP_QUIC = 460,
  kP_QUIC_V1 = 461,
  kP_TLS = 448,
  kP_NOISE = 454,
  kP_WS = 477,
  kP_WSS = 478,
  kP_WEBTRANSPORT = 465,
  kP_CERTHASH = 466,
};

struct Component {
  uint32_t code = 0;
  Bytes value;  // binary value (empty for protocols without one)

  std::string_view name() const;
  // The value in text form ("127.0.0.1", "4001", a base58 peer ID; empty when none).
  std::string ValueString() const;
  bool operator==(const Component&) const = default;
};

class Multiaddr {
 public:
  Multiaddr() = default;
  // Text form "/ip4/1.2.3.4/udp/4001/quic-v1". A trailing '/' is tolerated. Errors:
  // "multiaddr: ..." naming the bad part.
  static Result<Multiaddr> Parse(std::string_view text);
  // Binary form. Errors: "multiaddr: ..." (unknown code, truncated value, bad value).
  static Result<Multiaddr> FromBytes(std::span<const uint8_t> bytes);
  static Multiaddr FromComponents(std::vector<Component> components);

  std::string ToString() const;
  const Bytes& bytes() const { return bytes_; }
  const std::vector<Component>& components() const { return components_; }
  bool empty() const { return components_.empty(); }

  // This address followed by `other`.
  Multiaddr Encapsulate(const Multiaddr& other) const;
  Multiaddr Encapsulate(Component c) const;
  // The address without its last component of `code` and everything after it
  // (unchanged when there is none).
  Multiaddr DecapsulateLast(uint32_t code) const;
  bool Has(uint32_t code) const;
  // The text value of the first component of `code`.
  std::optional<std::string> ValueFor(uint32_t code) const;
  // The peer ID of a final /p2p component, if the address ends in one.
  std::optional<PeerId> TrailingPeerId() const;
  // The address without a final /p2p component.
  Multiaddr WithoutTrailingPeerId() const;

  bool operator==(const Multiaddr& o) const { return bytes_ == o.bytes_; }
  bool operator<(const Multiaddr& o) const { return bytes_ < o.bytes_; }

 private:
  void Rebuild();
  std::vector<Component> components_;
  Bytes bytes_;
};

// A /p2p component for `id`.
Component P2PComponent(const PeerId& id);

// A peer and the addresses to reach it (without their /p2p suffix).
struct AddrInfo {
  PeerId id;
  std::vector<Multiaddr> addrs;
  // Splits an address that ends in /p2p/<id>; an address without one is the error
  // "multiaddr: no peer id in %q". "/p2p/<id>" alone gives no addresses.
  static Result<AddrInfo> FromMultiaddr(const Multiaddr& a);
};

}  // namespace plovik::p2p

template <>
struct fmt::formatter<plovik::p2p::Multiaddr> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const plovik::p2p::Multiaddr& m, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(m.ToString(), ctx);
  }
};

#endif  // PLOVIK_P2P_CORE_MULTIADDR_H_
