// The host's one-shot warm-up report: the encoder facts sent over a signalling
// connection of its own that joins no room, refused only by an "error" as the
// server's first answer within 2 s.
#ifndef PLOVIK_TRANSPORT_CONNECT_WARMUP_H_
#define PLOVIK_TRANSPORT_CONNECT_WARMUP_H_

#include <chrono>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "signaling/client.h"

namespace plovik::connect {

// Marks a report the server refused; the host stops retrying it.
inline constexpr Sentinel kWarmupRejected{"warmup rejected"};

struct WarmupOptions {
  // How long the server's silence takes to count as acceptance.
  Clock::duration reply_wait = std::chrono::seconds(2);
  signaling::ClientOptions client;
};

// Sends the "warmup" envelope for `room` with the local profile and the encoder facts
// (GPU name, hardware flag, codec name, error text), then reads the first envelope the
// server sends within `reply_wait`: an "error" refuses the report, anything else, a
// closed connection or silence accepts it. Runs on the caller's task; the connection is
// closed on return. Errors: "warmup: empty room", "warmup: empty signal url", the dial
// or send error unchanged, `ctx`'s, or a refusal "<code>: <message>" matching
// `kWarmupRejected`.
Status ReportWarmup(const Ctx& ctx, std::string_view signal_url, std::string_view room,
                    std::string_view gpu, bool hw, std::string_view codec,
                    std::string_view error_text, const WarmupOptions& opt = {});

// True when `e` is, or wraps, a refusal of `ReportWarmup`.
bool IsWarmupRejected(const Error& e);

}  // namespace plovik::connect

#endif  // PLOVIK_TRANSPORT_CONNECT_WARMUP_H_
