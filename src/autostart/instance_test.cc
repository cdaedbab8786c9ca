#include "autostart/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"

namespace plovik::autostart {
namespace {

using namespace std::chrono_literals;
using testkit::ChildProcess;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

// A run of the helper program, reading the lines it reports on descriptor 3.
class Helper {
 public:
  Helper(const std::string& mode, const std::string& lock_path) {
    int fds[2];
    PLOVIK_CHECK(::pipe2(fds, O_CLOEXEC) == 0, "pipe2");
    read_.reset(fds[0]);
    ScopedFd write_end(fds[1]);
    ChildProcess::Options opt;
    opt.fds = {{write_end.get(), 3}};
    opt.env = {"PLOVIK_LOCK_PATH=" + lock_path};
    Result<ChildProcess> p = ChildProcess::Spawn({PLOVIK_INSTANCE_HELPER, mode}, opt);
    EXPECT_TRUE(p) << p.error().message();
    if (p) proc_.emplace(std::move(*p));
  }

  // The next reported line, or "" when none comes within 10 s.
  std::string Line() {
    const Clock::time_point deadline = Clock::now() + 10s;
    for (;;) {
      if (const size_t nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      struct pollfd p = {read_.get(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char chunk[256];
      const ssize_t n = ::read(read_.get(), chunk, sizeof chunk);
      if (n <= 0) return "";
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

  ChildProcess& proc() { return *proc_; }

 private:
  ScopedFd read_;
  std::optional<ChildProcess> proc_;
  std::string buf_;
};

// A lock held by another open file of this process, as a running instance holds it.
ScopedFd HoldLock(const std::string& path, std::string_view content) {
  EXPECT_TRUE(WriteFile(path, content));
  ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
  return fd;
}

TEST(Instance, SecondStartAsksTheFirstToShowAndExits) {
  TempDir dir;
  const std::string lock = dir.Join("missing/dir/instance.lock");
  Helper first("hold", lock);
  ASSERT_EQ(first.Line(), "acquire=1");
  EXPECT_EQ(*ReadFile(lock), fmt::format("{}\n", first.proc().pid()));
  {
    Helper second("focus", lock);
    EXPECT_EQ(second.Line(), "focus=1 acquire=0");
  }
  EXPECT_EQ(first.Line(), "show");

  // The first instance ends (as on a crash): its number stays in the file, but the
  // lock is gone, so the next start takes it and writes its own number.
  first.proc().Stop();
  EXPECT_EQ(*ReadFile(lock), fmt::format("{}\n", first.proc().pid()));
  Helper third("hold", lock);
  ASSERT_EQ(third.Line(), "acquire=1");
  EXPECT_EQ(*ReadFile(lock), fmt::format("{}\n", third.proc().pid()));
}

TEST(Instance, NeverSignalsAProcessOfAnotherProgram) {
  TempDir dir;
  const std::string lock = dir.Join("instance.lock");
  Helper holder("hold", lock);
  ASSERT_EQ(holder.Line(), "acquire=1");
  Result<ChildProcess> other = ChildProcess::Spawn({"sleep", "60"});
  ASSERT_TRUE(other);
  // The file now names a process that is not this program (a reused process ID).
  ASSERT_TRUE(WriteFile(lock, fmt::format("{}\n", other->pid())));
  {
    Helper second("focus", lock);
    EXPECT_EQ(second.Line(), "focus=1 acquire=0");
  }
  struct pollfd p = {other->pidfd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 200), 0) << "the other program was signalled and ended";
  EXPECT_FALSE(other->Exited());
  EXPECT_FALSE(IsSameProgram(other->pid()));
  EXPECT_TRUE(IsSameProgram(::getpid()));
}

TEST(ReadLockPID, AcceptsOnlyAnotherPositiveProcessID) {
  TempDir dir;
  const std::string path = dir.Join("lock");
  struct Case {
    std::string content;
    pid_t want;
  } cases[] = {
      {" 4242 \n", 4242},
      {"garbage\n", 0},
      {"", 0},
      {"-5", 0},
      {"0\n", 0},
      {"12x", 0},
      {"99999999999", 0},
      {fmt::format("{}\n", ::getpid()), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    ASSERT_TRUE(WriteFile(path, c.content));
    EXPECT_EQ(ReadLockPID(path), c.want);
  }
  EXPECT_EQ(ReadLockPID(dir.Join("missing")), 0);
}

TEST(FocusRunning, TreatsAHeldLockWithAnUnusableNumberAsRunning) {
  TempDir dir;
  const std::string path = dir.Join("instance.lock");
  EXPECT_FALSE(FocusRunningAt(path));  // no file: nobody runs
  for (std::string content : {std::string("garbage"), fmt::format("{}\n", ::getpid())}) {
    SCOPED_TRACE(content);
    ScopedFd held = HoldLock(path, content);
    EXPECT_TRUE(FocusRunningAt(path));  // and this process was not signalled
    EXPECT_FALSE(AcquireAt(path));
    EXPECT_EQ(*ReadFile(path), content);  // a refused start leaves the file alone
  }
  // A stale file that nobody locks: not running, and the next start takes it.
  ASSERT_TRUE(WriteFile(path, "12345\n"));
  EXPECT_FALSE(LockHeldByOther(path).held);
  EXPECT_TRUE(AcquireAt(path));
  EXPECT_EQ(*ReadFile(path), fmt::format("{}\n", ::getpid()));
}

TEST(Acquire, RunsUnlockedWhenTheLockCannotBeSetUp) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.Join("file"), ""));
  testkit::ScopedEnv lock("PLOVIK_LOCK_PATH", dir.Join("file/sub/instance.lock"));
  EXPECT_TRUE(Acquire());
  EXPECT_FALSE(FocusRunning("Plovik"));
  EXPECT_EQ(*LockPath(), dir.Join("file/sub/instance.lock"));
  testkit::ScopedEnv empty("PLOVIK_LOCK_PATH", "");
  testkit::ScopedEnv xdg("XDG_CONFIG_HOME", dir.path());
  EXPECT_EQ(*LockPath(), dir.Join("plovik/instance.lock"));
  testkit::ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt), no_home("HOME", std::nullopt);
  EXPECT_FALSE(LockPath());
  EXPECT_TRUE(Acquire());
}

TEST(ShowSignals, QueuesFourRequestsAndDropsTheRest) {
  ShowQueue& q = ShowSignals();
  while (q.TryReceive()) {
  }
  // raise() returns only after the handler ran, so each signal is counted on its own.
  for (int i = 0; i < 5; i++)
    ASSERT_EQ(::raise(SIGUSR1), 0);
  EXPECT_EQ(q.pending(), kShowQueueCapacity);
  for (size_t i = 0; i < kShowQueueCapacity; i++)
    EXPECT_TRUE(q.Receive(Ctx::Background().WithTimeout(1s)));
  EXPECT_FALSE(q.TryReceive());
  Status s = q.Receive(Ctx::Background().WithTimeout(50ms));
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(kDeadlineExceeded));
}

}  // namespace
}  // namespace plovik::autostart
