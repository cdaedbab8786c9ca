// A child process for tests: spawned with chosen descriptors, its standard error kept
// in memory for diagnostics, waited for through a pidfd with a deadline, and always
// ended (SIGTERM, then SIGKILL) and reaped by its owner.
#ifndef PLOVIK_BASE_TESTING_PROCESS_H_
#define PLOVIK_BASE_TESTING_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/handle.h"
#include "base/result.h"

namespace plovik::testkit {

class ChildProcess {
 public:
  struct Options {
    // (descriptor in this process, number it gets in the child). Descriptors opened
    // close-on-exec are not inherited otherwise.
    std::vector<std::pair<int, int>> fds;
    // Extra "NAME=value" entries on top of this process's environment.
    std::vector<std::string> env;
    // Standard output goes where standard error goes (`Stderr()`) instead of /dev/null.
    bool merge_stdout = false;
  };

  // Starts `argv[0]` (looked up on PATH). Error: "spawn <argv0>: <errno text>".
  static Result<ChildProcess> Spawn(const std::vector<std::string>& argv, const Options& opt);
  static Result<ChildProcess> Spawn(const std::vector<std::string>& argv) {
    return Spawn(argv, Options{});
  }
  ChildProcess(ChildProcess&& o) noexcept;
  ChildProcess& operator=(ChildProcess&& o) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Stop(); a running child is never left behind.
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Readable (POLLIN) once the child has exited.
  int pidfd() const { return pidfd_.get(); }
  // True once the child has exited (reaping it); `status()` then holds its wait status.
  bool Exited();
  int status() const { return status_; }
  // Waits for the exit until `ctx` ends. Error: the context's error.
  Status Wait(const Ctx& ctx);
  // SIGTERM, up to `grace` for the exit, then SIGKILL and reap. Idempotent.
  void Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));
  // What the child wrote to its standard error so far.
  std::string Stderr() const;

 private:
  ChildProcess(pid_t pid, ScopedFd pidfd, ScopedFd err)
      : pid_(pid), pidfd_(std::move(pidfd)), stderr_(std::move(err)) {}
  pid_t pid_ = -1;
  ScopedFd pidfd_;
  ScopedFd stderr_;  // a memfd the child writes its standard error into
  bool reaped_ = false;
  int status_ = 0;
};

// "exit status N", "killed by signal N" or "running" for a wait status.
std::string DescribeStatus(int status);

}  // namespace plovik::testkit

#endif  // PLOVIK_BASE_TESTING_PROCESS_H_
