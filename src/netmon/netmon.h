// Network fingerprint and change monitor: the machine's usable IPv4 addresses as one
// sorted text, and a watch that polls it and calls back once a change has held for a
// moment, so the host can drop a session that will not survive and the viewer can
// redial at once.
#ifndef PLOVIK_NETMON_NETMON_H_
#define PLOVIK_NETMON_NETMON_H_

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.h"

namespace plovik::netmon {

// One address of one interface, as the system lists it.
struct InterfaceAddr {
  bool up = false;
  bool loopback = false;
  int family = 0;                  // AF_INET or AF_INET6; others are ignored
  std::array<uint8_t, 16> addr{};  // IPv4 in the first 4 bytes
};

// False for loopback (127/8), unspecified, multicast (224/4), link-local
// (169.254/16) and any address whose first octet is 28.
bool IsUsableIPv4(std::array<uint8_t, 4> a);

// The usable IPv4 addresses of up, non-loopback interfaces in listing order, each once
// (IPv4-mapped IPv6 addresses count as IPv4; other IPv6 addresses are skipped).
std::vector<std::string> UsableIPv4s(std::span<const InterfaceAddr> addrs);

// The texts sorted bytewise and joined by ","; empty for none.
std::string FingerprintOf(std::vector<std::string> addrs);

// `UsableIPv4s` of the machine's interfaces; empty when they cannot be listed.
std::vector<std::string> LocalUsableIPv4s();

// The current fingerprint. Any task.
std::string Fingerprint();

struct WatchOptions {
  std::chrono::milliseconds poll{1000};      // how often the fingerprint is taken
  std::chrono::milliseconds confirm{400};    // how long a change must hold
  std::function<std::string()> fingerprint;  // defaults to `Fingerprint`
};

// A running watch. Stopping (or destroying) it ends the watching task; only the first
// `Stop` acts. Do not destroy it from its own callback.
class Watcher {
 public:
  Watcher() = default;
  Watcher(Watcher&& o) noexcept
      : ctx_(std::exchange(o.ctx_, std::nullopt)), task_(std::move(o.task_)) {}
  Watcher& operator=(Watcher&& o) noexcept {
    if (this != &o) {
      Stop();  // the old task must end before its thread is joined below
      task_ = std::move(o.task_);
      ctx_ = std::exchange(o.ctx_, std::nullopt);
    }
    return *this;
  }
  ~Watcher() { Stop(); }
  void Stop() {
    if (ctx_) ctx_->Cancel();
  }

 private:
  friend Watcher Watch(const Ctx&, std::function<void()>, WatchOptions);
  std::optional<Ctx> ctx_;
  std::jthread task_;  // last: joined after the cancel above
};

// Takes the fingerprint now as the accepted one, then on every poll takes it again;
// when it differs, waits `confirm` and takes it once more, and when both readings agree
// and differ from the accepted one, accepts it and calls `callback` on the watching
// task. A change that reverts or keeps moving is looked at again on the next poll.
// Ends when the watch is stopped or `ctx` ends. Without a callback nothing starts.
Watcher Watch(const Ctx& ctx, std::function<void()> callback, WatchOptions opts = {});

}  // namespace plovik::netmon

#endif  // PLOVIK_NETMON_NETMON_H_
