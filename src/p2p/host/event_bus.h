// A small typed event bus: `Subscribe<E>()` gives a bounded queue of events of type `E`;
// `Emit` never blocks (a full queue drops its oldest event), so emitters on the network
// threads are never stalled by a slow subscriber.
#ifndef PLOVIK_P2P_HOST_EVENT_BUS_H_
#define PLOVIK_P2P_HOST_EVENT_BUS_H_

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>
#include <vector>

#include "base/channel.h"

namespace plovik::p2p {

template <typename E>
class Subscription {
 public:
  explicit Subscription(std::shared_ptr<Channel<E>> ch) : ch_(std::move(ch)) {}
  ~Subscription() { ch_->Close(); }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  // The next event. Errors: the context's error, `kChannelClosed` after `Close`.
  Result<E> Next(const Ctx& ctx) { return ch_->Pop(ctx); }
  std::optional<E> TryNext() { return ch_->TryPop(); }
  // Ends the subscription; a blocked `Next` returns `kChannelClosed`.
  void Close() { ch_->Close(); }

 private:
  std::shared_ptr<Channel<E>> ch_;
};

class EventBus {
 public:
  // Subscribes to events of type `E`; events emitted before this call are not seen.
  template <typename E>
  std::unique_ptr<Subscription<E>> Subscribe(std::size_t capacity = 32) {
    auto ch = std::make_shared<Channel<E>>(capacity);
    std::lock_guard lk(mu_);
    subs_[std::type_index(typeid(E))].push_back(ch);
    return std::make_unique<Subscription<E>>(ch);
  }

  template <typename E>
  void Emit(const E& e) {
    std::vector<std::shared_ptr<Channel<E>>> targets;
    {
      std::lock_guard lk(mu_);
      auto& list = subs_[std::type_index(typeid(E))];
      std::erase_if(list, [](const std::weak_ptr<void>& w) { return w.expired(); });
      for (const auto& w : list) {
        if (auto sp = std::static_pointer_cast<Channel<E>>(w.lock()); sp && !sp->closed())
          targets.push_back(sp);
      }
    }
    for (auto& ch : targets)
      ch->PushDropOldest(e);
  }

 private:
  std::mutex mu_;
  // Guarded by mu_.
  std::map<std::type_index, std::vector<std::weak_ptr<void>>> subs_;
};

}  // namespace plovik::p2p

#endif  // PLOVIK_P2P_HOST_EVENT_BUS_H_
