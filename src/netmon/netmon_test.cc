/*
 * Tests the address filter and fingerprint with hand-built interface lists. It also tests the
 * watch with a scripted fingerprint source whose readings are replayed in order. Each watch case
 * lets the thread take several readings past the script's length, then stops and joins it before
 * counting callbacks.
 */
#include "netmon/netmon.h"

#include <sys/socket.h>

#include <atomic>
#include <deque>
#include <mutex>

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace plovik::netmon {
namespace {

using namespace std::chrono_literals;

InterfaceAddr V4(const char* text, bool up = true, bool loopback = false) {
  InterfaceAddr a;
  a.up = up;
  a.loopback = loopback;
  a.family = AF_INET;
  inet_pton(AF_INET, text, a.addr.data());
  return a;
}

InterfaceAddr V6(const char* text) {
  InterfaceAddr a;
  a.up = true;
  a.family = AF_INET6;
  inet_pton(AF_INET6, text, a.addr.data());
  return a;
}

TEST(FingerprintOf, SortsTextsAndSkipsUnusableAddresses) {
  const std::vector<InterfaceAddr> addrs = {
      V4("192.168.1.20"),
      V4("10.0.0.5"),
      V4("9.1.1.1"),
      V4("28.1.2.3"),
      V4("169.254.7.7"),
      V4("10.0.0.5"),  // on a second interface
      V4("127.0.0.2"),
      V4("0.0.0.0"),
      V4("224.0.0.251"),
      V4("172.16.0.9", false),
      V4("192.168.9.9", true, true),
      V6("::ffff:100.64.1.2"),
      V6("fe80::1"),
      V6("2001:db8::5"),
  };
  EXPECT_EQ(UsableIPv4s(addrs),
            (std::vector<std::string>{"192.168.1.20", "10.0.0.5", "9.1.1.1", "100.64.1.2"}));
  EXPECT_EQ(FingerprintOf(UsableIPv4s(addrs)), "10.0.0.5,100.64.1.2,192.168.1.20,9.1.1.1");
  EXPECT_EQ(FingerprintOf({}), "");
}

// A fingerprint source that plays a script, then repeats its last entry, and counts calls.
class Script {
 public:
  explicit Script(std::vector<std::string> steps) : steps_(steps.begin(), steps.end()) {}
  std::string Take() {
    std::lock_guard lk(mu_);
    calls_++;
    std::string s = steps_.front();
    // The last entry is never removed, so once the script runs out it repeats that entry.
    if (steps_.size() > 1) steps_.pop_front();
    return s;
  }
  int calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::deque<std::string> steps_;
  int calls_ = 0;
};

TEST(Watch, CallsBackOnlyForChangesThatHold) {
  struct Case {
    const char* name;
    std::vector<std::string> script;
    int want;
  };
  // In "up, then down again", "" is accepted first, then "a" is read twice and accepted (call 1),
  // then "" is read twice (call 2). In "still moving", the confirmation reads "b" after "a", so
  // nothing is accepted until "b" is read twice.
  const Case cases[] = {
      {"address comes up", {"", "a", "a"}, 1},
      {"change reverts within the confirmation", {"", "a", ""}, 0},
      {"still moving, then settles", {"", "a", "b", "b", "b"}, 1},
      {"up, then down again", {"", "a", "a", "", ""}, 2},
      {"no change", {"x"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = std::make_shared<Script>(c.script);
    std::atomic<int> calls{0};
    WatchOptions opts{
        .poll = 1ms, .confirm = 1ms, .fingerprint = [script] { return script->Take(); }};
    Watcher w = Watch(
        Ctx::Background(), [&] { calls++; }, opts);
    // Six readings past the end of the script give every case time to act on its final entries.
    const int enough = static_cast<int>(c.script.size()) + 6;
    const auto deadline = Clock::now() + 10s;
    while (script->calls() < enough && Clock::now() < deadline)
      std::this_thread::yield();
    w.Stop();
    // Replacing w joins the old thread, so no callback can run after calls is read.
    w = Watcher();
    EXPECT_EQ(calls.load(), c.want);
  }
}

TEST(Watch, StopsPromptlyOnStopOrContextEnd) {
  auto script = std::make_shared<Script>(std::vector<std::string>{"x"});
  // With an hour-long poll and confirmation, only cancellation can end the thread in time.
  WatchOptions opts{.poll = 1h, .confirm = 1h, .fingerprint = [script] { return script->Take(); }};
  const auto start = Clock::now();
  {
    Watcher w = Watch(
        Ctx::Background(), [] {}, opts);
    w.Stop();
    // A second Stop must have no effect.
    w.Stop();
  }
  {
    Ctx ctx = Ctx::Background().WithCancel();
    Watcher w = Watch(
        ctx, [] {}, opts);
    // Cancelling the parent context alone must end the watch; the destructor then joins it.
    ctx.Cancel();
  }
  EXPECT_LT(Clock::now() - start, 10s);
}

TEST(Watch, StartsNothingWithoutACallback) {
  auto script = std::make_shared<Script>(std::vector<std::string>{"x"});
  WatchOptions opts{
      .poll = 1ms, .confirm = 1ms, .fingerprint = [script] { return script->Take(); }};
  Watcher w = Watch(Ctx::Background(), nullptr, opts);
  w.Stop();
  // No thread started, so the source was never read.
  EXPECT_EQ(script->calls(), 0);
}

}  // namespace
}  // namespace plovik::netmon
