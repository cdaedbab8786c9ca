// One instance per user: an advisory lock on "instance.lock" (or $PLOVIK_LOCK_PATH)
// that holds the running instance's process ID, and the show request a second start
// sends it (SIGUSR1, queued for the desktop shell, at most 4 waiting).
#ifndef PLOVIK_AUTOSTART_INSTANCE_H_
#define PLOVIK_AUTOSTART_INSTANCE_H_

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/handle.h"
#include "base/result.h"

namespace plovik::autostart {

inline constexpr size_t kShowQueueCapacity = 4;

// $PLOVIK_LOCK_PATH when set and not empty, else <config dir>/plovik/instance.lock.
// Error: the configuration directory's.
Result<std::string> LockPath();

// True when another process holds the lock. That process has then been sent SIGUSR1
// when the lock file names it and it runs this same program (its executable matches
// ours), so a stale or foreign process ID is never signalled. `app_name` is ignored.
bool FocusRunning(std::string_view app_name);
// True when this process may run: it now holds the lock (the file then holds its
// process ID and a line feed), or the lock could not be set up (no configuration
// directory, a directory or file that cannot be made). False when another process
// holds it. The lock lasts until the process ends.
bool Acquire();

// The same steps on an explicit lock file.
struct LockProbe {
  bool held = false;
  pid_t pid = 0;  // from the file; 0 when unusable
};
LockProbe LockHeldByOther(const std::string& path);
bool FocusRunningAt(const std::string& path);
bool AcquireAt(const std::string& path);
// The process ID in the file (surrounding white space allowed) when it is positive and
// not our own; else 0, also when the file cannot be read or holds no number.
pid_t ReadLockPID(const std::string& path);
// True when `pid` runs the same executable as this process (a replaced executable
// still counts as the same).
bool IsSameProgram(pid_t pid);

// The show request queue, filled by the SIGUSR1 handler. Up to 4 requests wait;
// further signals are dropped until one is taken. Any thread may take requests.
class ShowQueue {
 public:
  // Waits for the next request. Errors: `ctx.Err()` when it ends first.
  Status Receive(const Ctx& ctx);
  // Takes a waiting request, if any.
  bool TryReceive();
  // Requests waiting now.
  size_t pending() const;

 private:
  friend ShowQueue& ShowSignals();
  explicit ShowQueue(WakeFd wake) : wake_(std::move(wake)) {}
  WakeFd wake_;
};

// The process-wide queue. The handler is installed during program initialisation
// (before main), so a SIGUSR1 never ends the program.
ShowQueue& ShowSignals();

}  // namespace plovik::autostart

#endif  // PLOVIK_AUTOSTART_INSTANCE_H_
