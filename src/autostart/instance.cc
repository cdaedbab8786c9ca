/*
 * Keeps one running instance per user through an exclusive, non-blocking flock on a lock file, and
 * passes show requests from later starts to it with SIGUSR1. A later start probes the lock; when
 * it is held, it reads the process ID from the file and signals that process only if /proc shows
 * it runs the same executable. In the holder, the handler bumps a capped atomic counter and writes
 * to the queue's wake descriptor; ShowQueue takers decrement the counter and poll that descriptor.
 */
#include "autostart/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "appdir/appdir.h"
#include "appdir/files.h"
#include "base/check.h"
#include "base/text.h"

namespace plovik::autostart {
namespace {

// Requests waiting; changed by the signal handler, so lock-free atomics only.
std::atomic<int> g_pending{0};
// The handler can interrupt any instruction, so an atomic that needed a lock could deadlock there.
static_assert(std::atomic<int>::is_always_lock_free);
// The queue's wake descriptor for the handler (-1 before it exists).
std::atomic<int> g_wake_fd{-1};

// The descriptor that holds this process's lock; open for the life of the process.
ScopedFd& HeldLock() {
  // Function-local static: the moved-in descriptor stays open, and the lock stays held, until the
  // process ends.
  static ScopedFd fd;
  return fd;
}

std::string ExeOf(const std::string& proc_path) {
  char buf[4096];
  const ssize_t n = ::readlink(proc_path.c_str(), buf, sizeof buf);
  // n == sizeof buf may mean a truncated target, so it is treated as a failure; the empty result
  // never counts as a match in IsSameProgram.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return "";
  std::string_view exe(buf, static_cast<size_t>(n));
  // An executable replaced on disk (an upgrade) reads back as "<path> (deleted)".
  constexpr std::string_view kDeleted = " (deleted)";
  // For example, "/usr/bin/plovik (deleted)" becomes "/usr/bin/plovik", so an instance still
  // running an upgraded-away executable matches the new one.
  if (exe.size() > kDeleted.size() && exe.substr(exe.size() - kDeleted.size()) == kDeleted)
    exe.remove_suffix(kDeleted.size());
  return std::string(exe);
}

void OnShowSignal(int) {
  const int saved_errno = errno;
  int n = g_pending.load();
  // Increments unless the count is already at capacity; a failed exchange reloads n and rechecks
  // it. With 4 waiting, n stays 4 and the signal is dropped without a wake.
  while (n < static_cast<int>(kShowQueueCapacity) && !g_pending.compare_exchange_weak(n, n + 1)) {
  }
  if (const int fd = g_wake_fd.load(); n < static_cast<int>(kShowQueueCapacity) && fd >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(fd, &one, sizeof one);
  }
  errno = saved_errno;
}

}  // namespace

ShowQueue& ShowSignals() {
  // Runs once. The wake descriptor is published to g_wake_fd before sigaction installs the
  // handler, so the first signal already finds it.
  static ShowQueue* const queue = [] {
    Result<WakeFd> wake = WakeFd::Open();
    PLOVIK_CHECK(wake.has_value(), "autostart: cannot make the show request queue");
    static ShowQueue q(std::move(*wake));
    g_wake_fd.store(q.wake_.fd());
    struct sigaction sa {};
    sa.sa_handler = &OnShowSignal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGUSR1, &sa, nullptr);
    return &q;
  }();
  return *queue;
}

namespace {
// Subscribes SIGUSR1 while the program initialises, before the entry point runs.
[[maybe_unused]] const bool kShowHandlerInstalled = (ShowSignals(), true);
}  // namespace

bool ShowQueue::TryReceive() {
  int n = g_pending.load();
  // The same compare-exchange loop as the handler, floored at zero, so two takers never both take
  // the last request.
  while (n > 0 && !g_pending.compare_exchange_weak(n, n - 1)) {
  }
  return n > 0;
}

size_t ShowQueue::pending() const {
  return static_cast<size_t>(g_pending.load());
}

Status ShowQueue::Receive(const Ctx& ctx) {
  // Cancellation writes to the wake descriptor, so a thread blocked in poll returns and sees
  // ctx.Done().
  OnCancel wake_on_cancel(ctx, [this] { wake_.Wake(); });
  for (;;) {
    // The count is checked before each poll, so a request that came before the wait is taken
    // without blocking.
    if (TryReceive()) return OkStatus();
    if (ctx.Done()) return ctx.Err();
    struct pollfd p = {wake_.fd(), POLLIN, 0};
    if (::poll(&p, 1, ctx.PollTimeoutMs()) < 0 && errno != EINTR)
      return ErrnoError("autostart: wait for show request", errno);
    // Drained so the next poll blocks until a new write; the counter, not the descriptor, says how
    // many requests wait.
    wake_.Drain();
  }
}

Result<std::string> LockPath() {
  if (const char* p = std::getenv("PLOVIK_LOCK_PATH"); p != nullptr && *p != '\0') return p;
  Result<std::string> dir = appdir::AppConfigDir();
  if (!dir) return dir.error();
  return *dir + "/instance.lock";
}

pid_t ReadLockPID(const std::string& path) {
  Result<std::string> text = appdir::ReadWholeFile(path);
  if (!text) return 0;
  const std::string_view s = TrimSpace(*text);
  long long v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Rejects partial parses such as "12x", zero, negatives, and values past 32 bits such as
  // "99999999999".
  if (ec != std::errc() || end != s.data() + s.size() || v <= 0 || v > INT32_MAX) return 0;
  if (static_cast<pid_t>(v) == ::getpid()) return 0;
  return static_cast<pid_t>(v);
}

bool IsSameProgram(pid_t pid) {
  if (pid <= 0) return false;
  const std::string theirs = ExeOf(fmt::format("/proc/{}/exe", pid));
  return !theirs.empty() && theirs == ExeOf("/proc/self/exe");
}

LockProbe LockHeldByOther(const std::string& path) {
  ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return {};
  // The failed non-blocking lock means another open file holds it; flock locks belong to the open
  // file description, so another descriptor in this same process also counts.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return {true, ReadLockPID(path)};
  ::flock(fd.get(), LOCK_UN);
  return {};
}

bool FocusRunningAt(const std::string& path) {
  const LockProbe probe = LockHeldByOther(path);
  if (!probe.held) return false;
  // The file may name a process that ended long ago, its number since reused by
  // another program; only our own program is asked to show its window.
  if (probe.pid > 0 && IsSameProgram(probe.pid)) ::kill(probe.pid, SIGUSR1);
  // A held lock counts as running even when the ID was unusable or not our program, so the caller
  // does not start a second instance.
  return true;
}

bool FocusRunning(std::string_view) {
  Result<std::string> path = LockPath();
  return path && FocusRunningAt(*path);
}

bool AcquireAt(const std::string& path) {
  // Every setup failure returns true, and the program then runs without a lock.
  if (!appdir::MkdirAll(appdir::DirName(path), 0755)) return true;
  ScopedFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.valid()) return true;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  const std::string line = fmt::format("{}\n", ::getpid());
  // Truncating first keeps a shorter ID from leaving old digits: without it, "12345\n" overwritten
  // by "42\n" would read "42\n45\n".
  if (::ftruncate(fd.get(), 0) == 0) {
    [[maybe_unused]] ssize_t n = ::pwrite(fd.get(), line.data(), line.size(), 0);
  }
  HeldLock() = std::move(fd);
  return true;
}

bool Acquire() {
  Result<std::string> path = LockPath();
  if (!path) return true;
  return AcquireAt(*path);
}

}  // namespace plovik::autostart
