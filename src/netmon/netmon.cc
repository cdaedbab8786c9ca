/*
 * Turns the machine's interface list into a fingerprint and watches it for changes.
 * LocalUsableIPv4s copies getifaddrs entries into InterfaceAddr values, UsableIPv4s filters and
 * dedupes them into dotted text, and FingerprintOf sorts and joins that text. Watch starts a
 * thread running WatchLoop, which polls on a fixed tick. It calls back only when a second reading,
 * taken confirm later, agrees with the first.
 */
#include "netmon/netmon.h"

#include <ifaddrs.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include "base/handle.h"

namespace plovik::netmon {

bool IsUsableIPv4(std::array<uint8_t, 4> a) {
  if (a[0] == 127 || a[0] == 28) return false;
  if (a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0) return false;
  if (a[0] >= 224 && a[0] <= 239) return false;
  if (a[0] == 169 && a[1] == 254) return false;
  return true;
}

std::vector<std::string> UsableIPv4s(std::span<const InterfaceAddr> addrs) {
  // This is the ::ffff:0:0/96 prefix of IPv4-mapped IPv6 addresses, whose IPv4 part is the last
  // four bytes.
  static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  std::vector<std::string> out;
  for (const InterfaceAddr& ia : addrs) {
    if (!ia.up || ia.loopback) continue;
    std::array<uint8_t, 4> v4;
    if (ia.family == AF_INET) {
      std::copy_n(ia.addr.begin(), 4, v4.begin());
    } else if (ia.family == AF_INET6 &&
               std::equal(kMappedPrefix, kMappedPrefix + 12, ia.addr.begin())) {
      std::copy_n(ia.addr.begin() + 12, 4, v4.begin());
    } else {
      continue;
    }
    if (!IsUsableIPv4(v4)) continue;
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, v4.data(), text, sizeof text) == nullptr) continue;
    // A linear search keeps only the first position of an address listed on several interfaces.
    if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
  }
  return out;
}

std::string FingerprintOf(std::vector<std::string> addrs) {
  std::sort(addrs.begin(), addrs.end());
  std::string out;
  for (const std::string& a : addrs) {
    if (!out.empty()) out += ',';
    out += a;
  }
  return out;
}

std::vector<std::string> LocalUsableIPv4s() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  Unique<ifaddrs, freeifaddrs> owner(list);
  std::vector<InterfaceAddr> addrs;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr) continue;
    InterfaceAddr ia;
    ia.up = (i->ifa_flags & IFF_UP) != 0;
    ia.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
    ia.family = i->ifa_addr->sa_family;
    if (ia.family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      std::memcpy(ia.addr.data(), &sin->sin_addr, 4);
    } else if (ia.family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
      std::memcpy(ia.addr.data(), &sin6->sin6_addr, 16);
    } else {
      continue;
    }
    addrs.push_back(ia);
  }
  return UsableIPv4s(addrs);
}

std::string Fingerprint() {
  return FingerprintOf(LocalUsableIPv4s());
}

namespace {

void WatchLoop(const Ctx& ctx, const std::function<void()>& callback, const WatchOptions& opts) {
  // Options without a fingerprint source fall back to the live Fingerprint.
  const auto take = opts.fingerprint ? opts.fingerprint : [] { return Fingerprint(); };
  std::string accepted = take();
  Clock::time_point next_tick = Clock::now() + opts.poll;
  for (;;) {
    if (!ctx.SleepFor(next_tick - Clock::now())) return;
    // A ticker: the next poll keeps its place even when this one waited to confirm.
    next_tick += opts.poll;
    // Example with poll 20 ms and confirm 100 ms: a tick at 20 sets next_tick to 40, and the
    // confirmation runs to 120. On the next pass next_tick becomes 60, behind the clock, so it is
    // reset to about 140 rather than polling back to back.
    if (const auto now = Clock::now(); next_tick < now) next_tick = now + opts.poll;
    const std::string first = take();
    if (first == accepted) continue;
    if (!ctx.SleepFor(opts.confirm)) return;
    const std::string second = take();
    // A second reading that reverts or moves on leaves accepted unchanged, so the next poll
    // compares against it again.
    if (second == first) {
      accepted = second;
      callback();
    }
  }
}

}  // namespace

Watcher Watch(const Ctx& ctx, std::function<void()> callback, WatchOptions opts) {
  Watcher w;
  // The returned Watcher has no ctx_, so its Stop does nothing.
  if (!callback) return w;
  // A child context lets Stop end only this watch, while cancelling ctx still ends it.
  Ctx child = ctx.WithCancel();
  w.ctx_ = child;
  w.task_ = std::jthread(
      [child, cb = std::move(callback), o = std::move(opts)] { WatchLoop(child, cb, o); });
  return w;
}

}  // namespace plovik::netmon
