/*
 * Runs the signalling client. Dial opens the WebSocket and builds the client. The constructor
 * hooks the ping and pong handlers to flags under sig_mu_, then starts the keepalive and read
 * threads. The reader decodes each message into the bounded inbox, which WaitFor, Messages or the
 * Drain task empty. Close, a failed probe or a read error records its reason in end_ (first wins)
 * and cancels stopped_. Close also shuts the connection, so the reader exits and closes the inbox.
 * The destructor joins the threads in that order.
 */
#include "signaling/client.h"

#include <utility>

#include "base/handle.h"
#include "base/unicode.h"
#include "signaling/websocket.h"

namespace plovik::signaling {

Result<std::unique_ptr<Client>> Client::Dial(const Ctx& ctx, std::string_view url,
                                             const ClientOptions& opt) {
  WsOptions wo;
  wo.handshake_timeout = opt.handshake_timeout;
  wo.ca_file = opt.ca_file;
  wo.max_message = opt.max_message;
  Result<std::unique_ptr<WsConn>> conn = WsConn::Dial(ctx, url, wo);
  if (!conn) return conn.error();
  // Key is private, so only members such as Dial can produce the tag the public constructor
  // requires.
  return std::make_unique<Client>(Key{}, *std::move(conn), opt);
}

Client::Client(Key, std::unique_ptr<WsConn> conn, ClientOptions opt)
    : opt_(std::move(opt)), conn_(std::move(conn)) {
  // Both handlers run on the connection's I/O thread while the read task reads; the
  // ping has already been answered by the WebSocket layer.
  conn_->SetControlHandlers(
      [this](std::string_view) {
        std::lock_guard lk(sig_mu_);
        server_ping_ = true;
        sig_cv_.notify_all();
      },
      [this](std::string_view) {
        std::lock_guard lk(sig_mu_);
        pong_seen_ = true;
        sig_cv_.notify_all();
      });
  keepalive_ = std::jthread([this] { KeepaliveLoop(); });
  reader_ = std::jthread([this] { ReadLoop(); });
}

Client::~Client() {
  (void)Close();
  // Close makes Read fail, so the reader ends and closes the inbox. The drain task's Pop loop
  // stops on that closed inbox, which is why reader_ is joined first.
  reader_.join();
  keepalive_.join();
  if (drain_.joinable()) drain_.join();
}

Status Client::Send(const Envelope& e) {
  // Encoding happens outside write_mu_, so the lock covers only the write, which it orders against
  // Probe's pings.
  const std::string text = EncodeEnvelope(e);
  std::lock_guard lk(write_mu_);
  return conn_->WriteText(text, opt_.write_timeout);
}

Status Client::Join(std::string_view role, std::string_view room, std::string_view pin,
                    std::string_view client_id, std::string_view message) {
  Envelope e;
  e.Type = "join";
  e.Role = std::string(role);
  e.Room = std::string(room);
  e.Pin = std::string(pin);
  e.ClientID = std::string(client_id);
  e.Message = std::string(message);
  return Send(e);
}

Result<Envelope> Client::WaitFor(const Ctx& ctx, std::string_view type, Envelope* error_envelope) {
  while (true) {
    Result<Envelope> e = inbox_.Pop(ctx);
    if (!e) {
      // A closed inbox becomes kConnectionClosed. Other errors, such as the context's deadline,
      // pass through unchanged.
      if (e.error().Is(kChannelClosed)) return kConnectionClosed;
      return e.error();
    }
    // This check comes before the type match, so WaitFor(ctx, "error") returns the error result,
    // never the envelope.
    if (e->Type == "error") {
      if (error_envelope) *error_envelope = *e;
      return Errorf("{}: {}", e->Code, e->Message);
    }
    if (e->Type == type) return e;
  }
}

void Client::Drain() {
  // call_once makes later calls no-ops. Pop ends the loop once the inbox closes or the jthread's
  // stop is requested, through the context built from its stop token.
  std::call_once(drain_once_, [this] {
    drain_ = std::jthread([this](std::stop_token st) {
      const Ctx ctx = Ctx::FromStop(st);
      while (inbox_.Pop(ctx)) {
      }
    });
  });
}

Status Client::Close() {
  // Noted before closing the connection, so Err reports kSignalingClosed rather than the read
  // error this close then causes.
  NoteEnd(kSignalingClosed);
  stopped_.Cancel();
  return conn_->Close();
}

Status Client::Err() const {
  std::lock_guard lk(end_mu_);
  if (end_) return *end_;
  return OkStatus();
}

void Client::NoteEnd(const Error& why) {
  std::lock_guard lk(end_mu_);
  if (!end_) end_ = why;
}

void Client::ReadLoop() noexcept {
  while (true) {
    Result<WsMessage> m = conn_->Read();
    if (!m) {
      NoteEnd(m.error());
      break;
    }
    // Text or binary, a message is one envelope; one that does not decode is dropped.
    Result<Envelope> e = DecodeEnvelope(m->data);
    // A message that fails to decode is dropped and does not end the loop.
    if (!e) continue;
    // Waits while the inbox is full; that stalls the pong answers too, which is why
    // callers that stop reading start `Drain`.
    if (!inbox_.Push(stopped_, *std::move(e))) break;
  }
  // Cancelling wakes the keepalive wait, and closing the inbox wakes its waiters with
  // kChannelClosed.
  stopped_.Cancel();
  inbox_.Close();
}

void Client::KeepaliveLoop() noexcept {
  std::unique_lock lk(sig_mu_);
  Clock::time_point due = Clock::now() + opt_.keepalive_interval;
  while (true) {
    // Returns on a server ping, at the deadline, or when stopped_ is cancelled.
    stopped_.WithDeadline(due).Wait(sig_cv_, lk, [&] { return server_ping_; });
    // Checked first, so a ping flag set during shutdown cannot restart the cycle.
    if (stopped_.Done()) return;
    if (server_ping_) {
      // The server is alive and pinging us: no probe needed for another interval.
      server_ping_ = false;
      due = Clock::now() + opt_.keepalive_interval;
      continue;
    }
    // sig_mu_ is released before noting the ping error, so the control handlers are not held up.
    // The error is noted before Close, so kPingTimeout wins over kSignalingClosed.
    if (Status s = Probe(lk); !s) {
      lk.unlock();
      NoteEnd(s.error());
      (void)Close();
      return;
    }
    due = Clock::now() + opt_.keepalive_interval;
  }
}

Status Client::Probe(std::unique_lock<std::mutex>& lk) {
  pong_seen_ = false;  // a stale pong must not answer this ping
  // sig_mu_ is dropped during the write so a quick pong can still set its flag. sig_mu_ is never
  // held while taking write_mu_.
  lk.unlock();
  Status wrote;
  {
    std::lock_guard w(write_mu_);
    wrote = conn_->Ping(opt_.write_timeout);
  }
  lk.lock();
  if (!wrote) return wrote;
  // The wait is false on timeout or cancellation, and Done tells which.
  if (stopped_.WithTimeout(opt_.pong_wait).Wait(sig_cv_, lk, [&] { return pong_seen_; })) {
    return OkStatus();
  }
  if (stopped_.Done()) return kSignalingClosed;
  return kPingTimeout;
}

Result<std::string> FetchVersion(const Ctx& ctx, std::string_view url, const ClientOptions& opt) {
  const std::string_view u = TrimUnicodeSpace(url);
  // A URL of only whitespace is refused before any dial.
  if (u.empty()) return Errorf("upgrade: empty signal url");
  Result<std::unique_ptr<Client>> c = Client::Dial(ctx, u, opt);
  if (!c) return c.error();
  // Declared after c, so it runs on every return before the client is destroyed.
  Defer close([&] { (void)(*c)->Close(); });
  Envelope ask;
  ask.Type = "upgrade";
  if (Status s = (*c)->Send(ask); !s) return s.error();
  Result<Envelope> answer = (*c)->WaitFor(ctx, "upgrade");
  if (!answer) return answer.error();
  // The answer is trimmed, so " 2.0.1 " becomes "2.0.1".
  const std::string_view v = TrimUnicodeSpace(answer->Version);
  if (v.empty()) return Errorf("upgrade: empty version");
  return std::string(v);
}

}  // namespace plovik::signaling
