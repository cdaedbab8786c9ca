// Fingerprint and watch against real interfaces in a network namespace that the test
// makes (and removes) with iproute2. The code under test runs on a thread that has
// entered the namespace; threads it starts inherit it.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/handle.h"
#include "netmon/netmon.h"

extern char** environ;

namespace plovik::netmon {
namespace {

using namespace std::chrono_literals;

// Runs a command without a shell, output discarded. True on exit status 0.
bool Run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class NetNs {
 public:
  // Null when no namespace can be made here (not root, no iproute2, no netns support).
  static std::unique_ptr<NetNs> Create() {
    static std::atomic<int> seq{0};
    std::string name = "plovik-netmon-" + std::to_string(getpid()) + "-" + std::to_string(seq++);
    if (!Run({"ip", "netns", "add", name})) return nullptr;
    return std::make_unique<NetNs>(std::move(name));
  }
  explicit NetNs(std::string name) : name_(std::move(name)) {}
  ~NetNs() { Run({"ip", "netns", "del", name_}); }

  // `ip -n <ns> <args...>`.
  bool Ip(std::vector<std::string> args) {
    args.insert(args.begin(), {"ip", "-n", name_});
    return Run(std::move(args));
  }

  // An interface that is up; dummy where the kernel has it, else a bridge.
  bool AddInterface(const std::string& ifname) {
    if (!Ip({"link", "add", ifname, "type", "dummy"}) &&
        !Ip({"link", "add", ifname, "type", "bridge"})) {
      return false;
    }
    return Ip({"link", "set", ifname, "up"});
  }

  // Runs `fn` on a thread inside the namespace. False when it cannot be entered.
  bool Inside(const std::function<void()>& fn) {
    bool entered = false;
    std::thread t([&] {
      ScopedFd fd(::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC));
      if (!fd || ::setns(fd.get(), CLONE_NEWNET) != 0) return;
      entered = true;
      fn();
    });
    t.join();
    return entered;
  }

 private:
  std::string name_;
};

#define MAKE_NETNS(ns)                                                     \
  std::unique_ptr<NetNs> ns = NetNs::Create();                             \
  if (!ns)                                                                 \
  GTEST_SKIP() << "cannot create a network namespace with `ip netns add` " \
                  "(needs root and iproute2)"

std::string FingerprintIn(NetNs& ns) {
  std::string fp = "<not entered>";
  EXPECT_TRUE(ns.Inside([&] { fp = Fingerprint(); }));
  return fp;
}

TEST(FingerprintNetns, FollowsRealInterfaceAddresses) {
  MAKE_NETNS(ns);
  ASSERT_TRUE(ns->Ip({"link", "set", "lo", "up"}));
  EXPECT_EQ(FingerprintIn(*ns), "");  // only loopback

  ASSERT_TRUE(ns->AddInterface("plv0"));
  ASSERT_TRUE(ns->Ip({"addr", "add", "192.168.1.20/24", "dev", "plv0"}));
  ASSERT_TRUE(ns->Ip({"addr", "add", "10.0.0.5/24", "dev", "plv0"}));
  EXPECT_EQ(FingerprintIn(*ns), "10.0.0.5,192.168.1.20");

  ASSERT_TRUE(ns->Ip({"addr", "add", "28.1.2.3/32", "dev", "plv0"}));
  ASSERT_TRUE(ns->Ip({"addr", "add", "169.254.7.7/16", "dev", "plv0"}));
  EXPECT_EQ(FingerprintIn(*ns), "10.0.0.5,192.168.1.20");

  ASSERT_TRUE(ns->AddInterface("plv1"));
  ASSERT_TRUE(ns->Ip({"addr", "add", "10.0.0.5/32", "dev", "plv1"}));
  ASSERT_TRUE(ns->Ip({"addr", "add", "9.1.1.1/32", "dev", "plv1"}));
  EXPECT_EQ(FingerprintIn(*ns), "10.0.0.5,192.168.1.20,9.1.1.1");

  ASSERT_TRUE(ns->Ip({"link", "set", "plv1", "down"}));
  EXPECT_EQ(FingerprintIn(*ns), "10.0.0.5,192.168.1.20");
}

TEST(WatchNetns, CallsBackWhenAnAddressComesAndGoes) {
  MAKE_NETNS(ns);
  ASSERT_TRUE(ns->AddInterface("plv0"));
  std::atomic<int> calls{0};
  Watcher w;
  ASSERT_TRUE(ns->Inside([&] {
    w = Watch(Ctx::Background(), [&] { calls++; },
              {.poll = 20ms, .confirm = 40ms, .fingerprint = nullptr});
  }));
  auto wait_calls = [&](int n) {
    const auto deadline = Clock::now() + 20s;
    while (calls.load() < n && Clock::now() < deadline)
      std::this_thread::yield();
    return calls.load();
  };
  ASSERT_TRUE(ns->Ip({"addr", "add", "10.0.0.5/24", "dev", "plv0"}));
  EXPECT_EQ(wait_calls(1), 1);
  ASSERT_TRUE(ns->Ip({"addr", "del", "10.0.0.5/24", "dev", "plv0"}));
  EXPECT_EQ(wait_calls(2), 2);
  w.Stop();
}

}  // namespace
}  // namespace plovik::netmon
