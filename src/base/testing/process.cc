/*
 * Starts a child with posix_spawnp, its standard input on /dev/null and its standard error (and,
 * on request, standard output) in an anonymous memfd, then opens a pidfd so its exit can be
 * polled. Exited reaps with a non-blocking waitpid and is the one place reaped_ and status_ are
 * set. Wait polls the pidfd between Exited checks until the context ends, and Stop builds SIGTERM,
 * a bounded Wait and SIGKILL on top of it; the destructor and move assignment both call Stop.
 */
#include "base/testing/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace plovik::testkit {

Result<ChildProcess> ChildProcess::Spawn(const std::vector<std::string>& argv, const Options& opt) {
  // argv.at throws std::out_of_range on an empty argv rather than reading past it.
  const std::string what = "spawn " + argv.at(0);
  ScopedFd err(::memfd_create("child-stderr", MFD_CLOEXEC));
  if (!err.valid()) return ErrnoError(what, errno);

  posix_spawn_file_actions_t fa;
  ::posix_spawn_file_actions_init(&fa);
  Defer destroy_fa([&] { ::posix_spawn_file_actions_destroy(&fa); });
  ::posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (opt.merge_stdout) {
    ::posix_spawn_file_actions_adddup2(&fa, err.get(), 1);
  } else {
    ::posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  }
  ::posix_spawn_file_actions_adddup2(&fa, err.get(), 2);
  // File actions run in order, so these mappings come after the standard descriptors, and one
  // aimed at 0, 1 or 2 replaces that descriptor.
  for (const auto& [from, to] : opt.fds)
    ::posix_spawn_file_actions_adddup2(&fa, from, to);

  // The child starts with default signal dispositions and an empty mask.
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  Defer destroy_attr([&] { ::posix_spawnattr_destroy(&attr); });
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  ::posix_spawnattr_setsigdefault(&attr, &all);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // envp holds pointers into env_store's strings, so env_store is complete before they are taken;
  // growing it afterwards could move short strings.
  std::vector<std::string> env_store;
  for (char** e = environ; *e != nullptr; e++)
    env_store.emplace_back(*e);
  for (const std::string& e : opt.env)
    env_store.push_back(e);
  std::vector<char*> envp;
  for (std::string& e : env_store)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawnp returns the error number instead of setting errno; a program missing from PATH
  // gives ENOENT, "no such file or directory".
  if (int rc = ::posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data()); rc != 0)
    return ErrnoError(what, rc);
  ScopedFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd.valid()) {
    // errno is saved first because kill and waitpid may overwrite it; the child is killed and
    // reaped so no process outlives the failed Spawn.
    const int e = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return ErrnoError(what + ": pidfd_open", e);
  }
  return ChildProcess(pid, std::move(pidfd), std::move(err));
}

// The source's pid_ becomes -1, so its Exited and Stop treat it as already ended.
ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      pidfd_(std::move(o.pidfd_)),
      stderr_(std::move(o.stderr_)),
      reaped_(o.reaped_),
      status_(o.status_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    // The current child is ended and reaped before its fields are overwritten.
    Stop();
    pid_ = std::exchange(o.pid_, -1);
    pidfd_ = std::move(o.pidfd_);
    stderr_ = std::move(o.stderr_);
    reaped_ = o.reaped_;
    status_ = o.status_;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  Stop();
}

bool ChildProcess::Exited() {
  if (pid_ < 0 || reaped_) return true;
  int st = 0;
  // WNOHANG returns 0 while the child runs; only a result equal to pid_ records the status, and
  // once reaped the pid is not waited for again.
  const pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    status_ = st;
  }
  return reaped_;
}

Status ChildProcess::Wait(const Ctx& ctx) {
  // Exited is checked before the context, so an already exited child yields OK even with an
  // expired ctx; the poll result is ignored and the next Exited call decides.
  while (!Exited()) {
    if (Status s = ctx.Err(); !s) return s;
    struct pollfd p = {pidfd_.get(), POLLIN, 0};
    ::poll(&p, 1, ctx.PollTimeoutMs(100));
  }
  return OkStatus();
}

void ChildProcess::Stop(std::chrono::milliseconds grace) {
  if (pid_ < 0 || Exited()) return;
  ::kill(pid_, SIGTERM);
  // With the default grace: SIGTERM, up to 3000 ms for the exit, then SIGKILL and a wait with no
  // deadline.
  if (!Wait(Ctx::Background().WithTimeout(grace))) {
    ::kill(pid_, SIGKILL);
    (void)Wait(Ctx::Background());
  }
}

std::string ChildProcess::Stderr() const {
  std::string out;
  if (!stderr_.valid()) return out;
  char buf[4096];
  off_t off = 0;
  for (;;) {
    // pread from an explicit offset leaves the file offset shared with the child's descriptor
    // untouched, and each call returns everything written so far; the loop ends at end of file or
    // on an error.
    const ssize_t n = ::pread(stderr_.get(), buf, sizeof buf, off);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
    off += n;
  }
}

std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "running";
}

}  // namespace plovik::testkit
