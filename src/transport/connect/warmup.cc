/*
 * Sends the host's one-off warm-up report over a short-lived signalling connection and turns the
 * server's first reply into accept or refuse. Room and URL are trimmed and checked before any
 * dial. After the dial, a deferred Close covers every return. A refusal carries the
 * kWarmupRejected sentinel, so IsWarmupRejected can tell it apart from dial, send or context
 * errors.
 */
#include "transport/connect/warmup.h"

#include "base/handle.h"
#include "base/unicode.h"
#include "transport/connect/profile.h"

namespace plovik::connect {

Status ReportWarmup(const Ctx& ctx, std::string_view signal_url, std::string_view room,
                    std::string_view gpu, bool hw, std::string_view codec,
                    std::string_view error_text, const WarmupOptions& opt) {
  const std::string_view r = TrimUnicodeSpace(room);
  const std::string_view url = TrimUnicodeSpace(signal_url);
  if (r.empty()) return Errorf("warmup: empty room");
  if (url.empty()) return Errorf("warmup: empty signal url");
  Result<std::unique_ptr<signaling::Client>> c = signaling::Client::Dial(ctx, url, opt.client);
  if (!c) return c.error();
  // Deferring Close covers each later return, including encode and send failures; the result of
  // Close is discarded.
  Defer close([&] { (void)(*c)->Close(); });

  const signaling::PeerProfile p = LocalPeerProfile();
  signaling::WarmupInfo info{p.System,
                             p.Arch,
                             p.Version,
                             p.Timezone,
                             p.Model,
                             std::string(gpu),
                             hw,
                             std::string(codec),
                             std::string(error_text)};
  // A failed encode is returned as it is, before anything is sent.
  Result<std::string> body = info.EncodeMessage();
  if (!body) return body.error();
  signaling::Envelope e;
  e.Type = "warmup";
  e.Room = std::string(r);
  e.Message = *body;
  if (Status s = (*c)->Send(e); !s) return s;

  // Only the first envelope counts, so an error that follows some other first message cannot
  // refuse the report. The wait is bounded by a child of ctx that times out after reply_wait.
  Result<signaling::Envelope> first = (*c)->Messages().Pop(ctx.WithTimeout(opt.reply_wait));
  if (first) {
    if (first->Type != "error") return OkStatus();
    // The refusal keeps the server's code and text, giving for example "warmup_disabled: not
    // recorded".
    return Error(kWarmupRejected, first->Code + ": " + first->Message);
  }
  // Silence for the whole wait, or a closed connection, counts as accepted; the
  // caller's own context ending does not.
  if (Status s = ctx.Err(); !s) return s;
  return OkStatus();
}

bool IsWarmupRejected(const Error& e) {
  // Is also matches after the error has been wrapped, as the test using Wrap shows.
  return e.Is(kWarmupRejected);
}

}  // namespace plovik::connect
