// The libp2p QUIC v1 transport over ngtcp2 and GnuTLS: TLS 1.3 with ALPN "libp2p" and
// the libp2p certificate on both sides, one UDP socket per address family shared by
// listening and dialling, and one event-loop thread per transport behind the blocking
// `Stream` and `Connection` calls.
#ifndef PLOVIK_P2P_QUIC_TRANSPORT_H_
#define PLOVIK_P2P_QUIC_TRANSPORT_H_

#include <chrono>
#include <memory>

#include "p2p/core/network.h"

namespace plovik::p2p::quic {

using namespace std::chrono_literals;

// Tuning of the transport. The defaults carry 20 Mbit/s video over WAN round trips:
// a 1 MiB initial stream window covers 20 Mbit/s up to 400 ms RTT, and auto-tuning may
// grow it to 8 MiB per stream and 24 MiB per connection.
struct Options {
  // QUIC max_idle_timeout we advertise; the effective one is the smaller of both sides.
  std::chrono::milliseconds idle_timeout = 10s;
  // PING interval on idle connections (well inside any peer's idle timeout, js uses 10 s).
  std::chrono::milliseconds keep_alive = 2500ms;
  std::chrono::milliseconds handshake_timeout = 10s;
  uint64_t stream_window = 1 << 20;      // initial_max_stream_data_bidi_*
  uint64_t connection_window = 4 << 20;  // initial_max_data
  uint64_t max_stream_window = 8 << 20;  // auto-tuning ceilings
  uint64_t max_connection_window = 24 << 20;
  uint64_t max_streams = 256;                // concurrent bidirectional streams per peer
  std::size_t stream_send_buffer = 2 << 20;  // queued, unacknowledged bytes per stream
};

// Makes a transport for the node key `key`; its certificate is made once here. Errors:
// "quic: ..." (certificate or credential set-up). The event-loop thread starts at once.
Result<std::unique_ptr<Transport>> NewTransport(const PrivateKey& key, Options options = {});

// True for "<ip4|ip6|dns|dns4|dns6>/udp/<port>/quic-v1" with nothing after it.
bool IsQuicAddr(const Multiaddr& a);

}  // namespace plovik::p2p::quic

#endif  // PLOVIK_P2P_QUIC_TRANSPORT_H_
