/*
 * Implements joining a signalling room and sorting the connection's envelopes. SignalRouter runs
 * one worker thread that pops the client's inbox and files each envelope into a bounded per-type
 * queue under mu_. Readers block in Wait on cv_, which every push and take signals. Once the inbox
 * ends, the worker sets closed_, so waits return kSignalingLost after the queues drain. JoinRoom
 * dials, sends the join and waits on the router for the peer. WaitHostLibp2pAddrs later reads the
 * same session's router for the host's addresses, and Explain swaps a bare lost-connection error
 * for one carrying the client's reason.
 */
#include "transport/connect/room.h"

#include <utility>

#include "base/text.h"
#include "transport/connect/profile.h"

namespace plovik::connect {

using signaling::Envelope;

std::string SignalingError::Text() const {
  // {"room_not_found", "room not found"} gives "room_not_found: room not found"; an empty code
  // gives the message alone.
  return code.empty() ? msg : code + ": " + msg;
}

Error SignalingError::ToError() const {
  return Error(kSignalingError, Text());
}

SignalingError EnvelopeError(const Envelope& e) {
  if (!e.Message.empty()) return {e.Code, e.Message};
  // A "leave" envelope without a message thus reads "leave: signaling failed".
  return {e.Type, "signaling failed"};
}

bool IsRoomNotFound(const Error& e) {
  const std::string& t = e.message();
  return t.find("room_not_found") != std::string::npos ||
         t.find("room not found") != std::string::npos;
}

bool SleepCtx(const Ctx& ctx, Clock::duration d) {
  return ctx.SleepFor(d).has_value();
}

// worker_ is declared last, so the thread starts only after inbox_, the contexts, the mutex and
// the queues exist.
SignalRouter::SignalRouter(Channel<Envelope>& inbox, Ctx stopped, logfile::Logger& log)
    : inbox_(inbox),
      stopped_(std::move(stopped)),
      log_(log),
      worker_([this](std::stop_token st) { Run(std::move(st)); }) {}

SignalRouter::~SignalRouter() {
  // Stopping ends Run's Pop and, through the linked context, any stalled rejoin wait. Joining here
  // keeps the thread from touching members while they are destroyed.
  worker_.request_stop();
  worker_.join();
}

void SignalRouter::Run(std::stop_token st) noexcept {
  const Ctx own = Ctx::FromStop(st);
  // A wait for room in the rejoin queue also ends with the connection.
  const Ctx stop = stopped_.WithCancel();
  // Router shutdown also cancels `stop`, so a Route stalled on a full rejoin queue wakes when
  // either the connection ends or the destructor runs.
  const OnCancel link(own, [&stop] { stop.Cancel(); });
  while (true) {
    Result<Envelope> e = inbox_.Pop(own);
    // Pop fails when the inbox closes or the stop token fires; either way routing ends.
    if (!e) break;
    Route(stop, *std::move(e));
  }
  std::lock_guard lk(mu_);
  // Set under mu_ and broadcast so every blocked Wait checks again. Queued envelopes can still be
  // taken.
  closed_ = true;
  cv_.notify_all();
}

void SignalRouter::Route(const Ctx& stop, Envelope e) {
  std::unique_lock lk(mu_);
  auto offer = [&](Queue q, size_t cap) {
    // When the queue is full, `e` is not moved in and is dropped on return.
    if (queues_[q].size() < cap) queues_[q].push_back(std::move(e));
  };
  if (e.Type == "joined") {
    offer(kJoined, 4);
  } else if (e.Type == "libp2p_addrs") {
    // The newest two lists are kept: the oldest makes room.
    if (queues_[kLibp2pAddr].size() >= 2) queues_[kLibp2pAddr].pop_front();
    queues_[kLibp2pAddr].push_back(std::move(e));
  } else if (e.Type == "client_rejoin") {
    // Only the host reads this queue; a viewer's router stops waiting when its
    // connection goes (the envelope is then dropped).
    if (!stop.Wait(cv_, lk, [&] { return queues_[kClientRejoin].size() < 4; })) return;
    queues_[kClientRejoin].push_back(std::move(e));
  } else if (e.Type == "error" || e.Type == "leave") {
    offer(kErrors, 4);
  } else {
    // Unknown types return without notifying, since no queue changed.
    return;
  }
  cv_.notify_all();
}

Result<SignalRouter::Taken> SignalRouter::Wait(const Ctx& ctx,
                                               std::initializer_list<Queue> queues) {
  std::unique_lock lk(mu_);
  std::optional<Taken> got;
  auto take = [&] {
    // Errors first: a refusal should not wait behind other news.
    for (Queue pref : {kErrors, kJoined, kLibp2pAddr, kClientRejoin}) {
      for (Queue q : queues) {
        if (q != pref || queues_[q].empty()) continue;
        got = Taken{q, std::move(queues_[q].front())};
        queues_[q].pop_front();
        // Wakes a Route stalled on the rejoin queue's capacity.
        cv_.notify_all();
        return true;
      }
    }
    // Queue contents are checked before closed_, so a closed router still hands out what it holds
    // and ends the wait only after that.
    return closed_;
  };
  // False means ctx ended first; its error (cancellation or deadline) is returned.
  if (!ctx.Wait(cv_, lk, take)) return ctx.Err().error();
  if (got) return *std::move(got);
  // The router is closed and nothing is left in the requested queues.
  return kSignalingLost;
}

std::optional<Envelope> SignalRouter::TryTake(Queue q, bool* closed) {
  std::lock_guard lk(mu_);
  // Reported even when an envelope is returned, so the caller learns of the close in the same
  // call.
  if (closed) *closed = closed_;
  if (queues_[q].empty()) return std::nullopt;
  Envelope e = std::move(queues_[q].front());
  queues_[q].pop_front();
  cv_.notify_all();
  return e;
}

Result<std::string> SignalRouter::WaitJoined(const Ctx& ctx) {
  while (true) {
    Result<Taken> t = Wait(ctx, {kErrors, kJoined});
    if (!t) return t.error();
    if (t->queue == kErrors) return EnvelopeError(t->env).ToError();
    // A "joined" without peer_ready only means this side is in the room; it is skipped and the
    // wait goes on.
    if (t->env.PeerReady) return t->env.ClientID;
  }
}

Result<std::vector<std::string>> SignalRouter::WaitLibp2pAddrs(const Ctx& ctx,
                                                               const libp2p::Config& cfg,
                                                               const DialFilter& dialable) {
  while (true) {
    Result<Taken> t = Wait(ctx, {kErrors, kLibp2pAddr});
    if (!t) return t.error();
    if (t->queue == kErrors) return EnvelopeError(t->env).ToError();
    Result<std::vector<std::string>> addrs = TakeDialable(cfg, std::move(t->env), dialable);
    // An empty result means no list was dialable yet, so the wait continues. Errors and dialable
    // lists end it.
    if (!addrs || !addrs->empty()) return addrs;
  }
}

Result<std::vector<std::string>> SignalRouter::TakeDialable(const libp2p::Config& cfg, Envelope e,
                                                            const DialFilter& dialable) {
  // The newest dialable list seen so far; a later undialable list does not replace it.
  std::vector<std::string> candidate;
  while (true) {
    // Checked for each list, so an empty list fails even after a dialable one was kept.
    if (e.Addrs.empty()) return Errorf("libp2p: empty addrs");
    if (!dialable(cfg, e.Addrs).empty()) {
      // The whole list is kept in host order, not just the part the filter accepted.
      candidate = std::move(e.Addrs);
    } else {
      log_.Write("signaling: libp2p addrs not dialable yet, waiting");
    }
    bool closed = false;
    // Takes newer queued lists without blocking. Example: lists {"x","ok2"} then {"x3"} keep
    // {"x","ok2"}, logging once for "x3".
    std::optional<Envelope> newer = TryTake(kLibp2pAddr, &closed);
    if (newer) {
      e = *std::move(newer);
      continue;
    }
    // Only a closed router with nothing dialable is an error. Otherwise an empty candidate sends
    // the caller back to waiting.
    if (closed && candidate.empty()) return kSignalingLost;
    return candidate;
  }
}

SignalingSession::SignalingSession(std::unique_ptr<signaling::Client> client, logfile::Logger& log)
    : client_(std::move(client)), router_(client_->Messages(), client_->stopped(), log) {}

Error SignalingSession::LostError() const {
  const Status why = client_->Err();
  // A client with no recorded error yields the bare sentinel.
  if (why) return kSignalingLost;
  return Error(kSignalingLost, fmt::format("{}: {}", kSignalingLost.text, why.error().message()));
}

namespace {

// The session's lost-connection error in place of the router's bare one.
Error Explain(const SignalingSession& s, const Error& e) {
  return e.Is(kSignalingLost) ? s.LostError() : e;
}

}  // namespace

Result<JoinedRoom> JoinRoom(const Ctx& ctx, std::string_view role, std::string_view self_id,
                            const libp2p::Config& cfg, const signaling::ClientOptions& opt) {
  Result<std::unique_ptr<signaling::Client>> client =
      signaling::Client::Dial(ctx, cfg.SignalURL, opt);
  // The "signaling dial" wrap is what IsSignalingDial looks for, so a failed dial hints "信令重连".
  if (!client) return client.error().Wrap("signaling dial");
  auto session = std::make_shared<SignalingSession>(*std::move(client));

  // Without a profile the join still goes out, with no "message" key.
  Result<std::string> profile = EncodeLocalPeerProfile();
  // A failed send closes the session before returning, so nothing is left open.
  if (Status s = session->client().Join(role, cfg.Room, cfg.Pin, self_id, profile ? *profile : "");
      !s) {
    session->Close();
    return s.error();
  }
  logfile::Logger& log = logfile::ForRole(role);
  log.Printf("signaling: join room={} role={} self={}", Quote(cfg.Room), role, Quote(self_id));

  Result<std::string> peer = session->router().WaitJoined(ctx);
  if (!peer) {
    // The error is explained before Close, so LostError reads the client's reason as it stood when
    // the wait failed.
    const Error e = Explain(*session, peer.error());
    session->Close();
    return e;
  }
  log.Printf("signaling: peer ready room={} client={}", Quote(cfg.Room), Quote(*peer));
  return JoinedRoom{std::move(session), *std::move(peer)};
}

Result<std::vector<std::string>> WaitHostLibp2pAddrs(SignalingSession& s, const Ctx& ctx,
                                                     const libp2p::Config& cfg,
                                                     const DialFilter& dialable) {
  // The deadline is nested inside the caller's ctx. When it runs out, the error is the context's
  // "context deadline exceeded", which FailHint reads as a time-out.
  const Ctx wait = ctx.WithTimeout(libp2p::AddrsWaitDuration(cfg));
  Result<std::vector<std::string>> addrs = s.router().WaitLibp2pAddrs(wait, cfg, dialable);
  if (!addrs) return Explain(s, addrs.error());
  return addrs;
}

}  // namespace plovik::connect
