/*
 * Writes a start line to crash.log and installs handlers that turn fatal signals and
 * std::terminate into a report on standard error and that file. The fatal handler writes a header
 * and its own stack, then signals each other thread in turn with a real-time signal whose handler
 * writes that thread's stack. Finally it restores the default action and re-raises, so the process
 * still dies by the original signal. State the handlers read lives in globals set before
 * installation, and the atomics coordinate the crashing thread with the thread currently asked to
 * dump.
 */
#include "logfile/crash.h"

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>

#include "appdir/appdir.h"
#include "base/text.h"
#include "base/walltime.h"
#include "logfile/logger.h"

namespace plovik::logfile {
namespace {

// Everything below that runs in a signal handler uses only async-signal-safe calls
// (write, open, read, getdents64, tgkill, nanosleep, clock_gettime) and fixed buffers.
// backtrace() is loaded once up front so that it does not allocate in the handler.

int g_crash_fd = -1;
// Taken once at start-up because localtime_r is not async-signal-safe; a later zone change is not
// followed.
long g_utc_offset = 0;  // seconds east of UTC when capture started
int g_dump_signal = 0;
// Set by the first thread to enter OnFatalSignal; later entries only wait and die.
std::atomic<int> g_crashing{0};
std::atomic<pid_t> g_crash_tid{0};
// The thread that should answer the dump signal now, or 0 for none. OnDumpSignal compares against
// it, so stray or late signals write nothing.
std::atomic<pid_t> g_dump_target{0};
std::atomic<int> g_dump_done{0};

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

pid_t Tid() {
  return static_cast<pid_t>(::syscall(SYS_gettid));
}

// Retries on EINTR and stops quietly on any other error or a zero-byte write, since nothing can be
// reported from here.
void WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// A fixed buffer for one line, flushed to standard error and the crash file.
class Line {
 public:
  // Text beyond the 512-byte buffer is cut off; every appender stops at sizeof buf_.
  Line& Str(const char* s) {
    while (*s != '\0' && n_ < sizeof buf_)
      buf_[n_++] = *s++;
    return *this;
  }
  Line& Dec(uint64_t v, int width = 0) {
    char tmp[24];
    int k = 0;
    do {
      tmp[k++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v > 0);
    // Zero padding up to width: Dec(7, 2) gives "07", while a value with more digits than width is
    // written whole.
    while (k < width)
      tmp[k++] = '0';
    while (k > 0 && n_ < sizeof buf_)
      buf_[n_++] = tmp[--k];
    return *this;
  }
  Line& Hex(uintptr_t v) {
    Str("0x");
    char tmp[20];
    int k = 0;
    do {
      tmp[k++] = "0123456789abcdef"[v & 15];
      v >>= 4;
    } while (v > 0);
    while (k > 0 && n_ < sizeof buf_)
      buf_[n_++] = tmp[--k];
    return *this;
  }
  // "yyyy/mm/dd hh:mm:ss.uuuuuu", the log line prefix, in the zone of start-up.
  Line& Timestamp() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    const int64_t local = ts.tv_sec + g_utc_offset;
    // Division truncates toward zero, so a negative local time is corrected to floor: local = -1
    // gives days 0 and secs -1, then secs 86399 and days -1, the last second of the day before.
    int64_t days = local / 86400, secs = local % 86400;
    if (secs < 0) {
      secs += 86400;
      days--;
    }
    const CivilDate c = CivilFromDays(days);
    Dec(static_cast<uint64_t>(c.year), 4).Str("/").Dec(static_cast<uint64_t>(c.month), 2);
    Str("/").Dec(static_cast<uint64_t>(c.day), 2).Str(" ");
    Dec(static_cast<uint64_t>(secs / 3600), 2)
        .Str(":")
        .Dec(static_cast<uint64_t>(secs / 60 % 60), 2);
    Str(":").Dec(static_cast<uint64_t>(secs % 60), 2).Str(".");
    // Nanoseconds to microseconds, padded to six digits to match the log line prefix.
    return Dec(static_cast<uint64_t>(ts.tv_nsec / 1000), 6);
  }
  void Flush() {
    WriteAll(STDERR_FILENO, buf_, n_);
    if (g_crash_fd >= 0) WriteAll(g_crash_fd, buf_, n_);
    n_ = 0;
  }

 private:
  char buf_[512];
  size_t n_ = 0;
};

// The thread's name from /proc/self/task/<tid>/comm, without the line break.
void ThreadName(pid_t tid, char* out, size_t cap) {
  char p[64] = "/proc/self/task/";
  size_t n = std::strlen(p);
  char digits[16];
  int k = 0;
  // The k == 0 test makes tid 0 write a single "0" instead of nothing.
  for (auto v = static_cast<uint32_t>(tid); v > 0 || k == 0; v /= 10)
    digits[k++] = static_cast<char>('0' + v % 10);
  while (k > 0)
    p[n++] = digits[--k];
  std::memcpy(p + n, "/comm", 6);
  out[0] = '\0';
  const int fd = ::open(p, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  // Reads at most cap - 1 bytes so the terminator always fits; on a failed read the name stays
  // empty.
  ssize_t r = ::read(fd, out, cap - 1);
  ::close(fd);
  if (r < 0) r = 0;
  out[r] = '\0';
  if (r > 0 && out[r - 1] == '\n') out[r - 1] = '\0';
}

void WriteStack(pid_t tid, const char* note) {
  char name[32];
  ThreadName(tid, name, sizeof name);
  Line()
      .Str("thread ")
      .Dec(static_cast<uint64_t>(tid))
      .Str(" \"")
      .Str(name)
      .Str("\"")
      .Str(note)
      .Str(":\n")
      .Flush();
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
  if (g_crash_fd >= 0) ::backtrace_symbols_fd(frames, n, g_crash_fd);
}

void OnDumpSignal(int, siginfo_t*, void*) {
  // errno is saved because the handler's own calls may change it under the interrupted code.
  const int saved = errno;
  const pid_t self = Tid();
  // Only the thread named in g_dump_target writes, so a signal that arrives after DumpOtherThreads
  // has moved on prints nothing.
  if (g_dump_target.load() == self) {
    WriteStack(self, "");
    g_dump_done.store(1);
  }
  errno = saved;
}

void SleepMs(long ms) {
  struct timespec ts = {0, ms * 1000000};
  ::nanosleep(&ts, nullptr);
}

// Asks every other thread, one at a time, to write its own stack.
void DumpOtherThreads(pid_t self) {
  const int dir = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  char buf[4096];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      auto* d = reinterpret_cast<struct dirent64*>(buf + off);
      off += d->d_reclen;
      // Skips "." and ".." and any other entry not starting with a digit.
      if (d->d_name[0] < '0' || d->d_name[0] > '9') continue;
      pid_t tid = 0;
      for (const char* c = d->d_name; *c != '\0'; c++)
        tid = tid * 10 + (*c - '0');
      if (tid == self) continue;
      // done is cleared before the target is published so an answer from the previous thread
      // cannot be taken for this one's.
      g_dump_done.store(0);
      g_dump_target.store(tid);
      bool answered = false;
      if (::syscall(SYS_tgkill, ::getpid(), tid, g_dump_signal) == 0) {
        // Up to 500 polls 2 ms apart, about one second per thread, before the thread is reported
        // as silent.
        for (int i = 0; i < 500 && !answered; i++) {
          answered = g_dump_done.load() != 0;
          if (!answered) SleepMs(2);
        }
      }
      // Cleared before moving on so a late answer from this thread is ignored.
      g_dump_target.store(0);
      if (!answered) {
        char name[32];
        ThreadName(tid, name, sizeof name);
        Line()
            .Str("thread ")
            .Dec(static_cast<uint64_t>(tid))
            .Str(" \"")
            .Str(name)
            .Str("\": no stack (did not answer)\n")
            .Flush();
      }
    }
  }
  ::close(dir);
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "signal";
  }
}

[[noreturn]] void DieBy(int sig) {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  ::sigaction(sig, &sa, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

void OnFatalSignal(int sig, siginfo_t* info, void*) {
  const pid_t self = Tid();
  // exchange lets exactly one thread become the reporter.
  if (g_crashing.exchange(1) != 0) {
    // A fault while reporting, or a second thread crashing: the first report wins.
    if (g_crash_tid.load() != self) {
      for (int i = 0; i < 5000; i++)
        SleepMs(2);
    }
    DieBy(sig);
  }
  g_crash_tid.store(self);
  Line line;
  line.Timestamp()
      .Str(" fatal signal ")
      .Str(SignalName(sig))
      .Str(" (")
      .Dec(static_cast<uint64_t>(sig))
      .Str(")");
  // A positive si_code means the kernel raised the signal for a fault, so si_addr is meaningful;
  // signals sent by kill, tgkill or raise carry no faulting address.
  if (info != nullptr && info->si_code > 0 && sig != SIGABRT)
    line.Str(" at address ").Hex(reinterpret_cast<uintptr_t>(info->si_addr));
  line.Str(" pid=").Dec(static_cast<uint64_t>(::getpid())).Str("\n").Flush();
  WriteStack(self, " (crashed)");
  DumpOtherThreads(self);
  Line().Str("end of crash report\n").Flush();
  DieBy(sig);
}

[[noreturn]] void OnTerminate() {
  // Runs outside a signal handler, so allocating std::string here is allowed.
  std::string what = "terminate called without an active exception";
  if (std::exception_ptr ep = std::current_exception()) {
    // The one place that must look at an exception: to name it in the report.
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = std::string("unhandled exception: ") + e.what();
    } catch (...) {
      what = "unhandled exception of unknown type";
    }
  }
  Line line;
  line.Timestamp().Str(" ").Str(what.c_str()).Str("\n").Flush();
  std::abort();  // the SIGABRT handler adds the stacks
}

void InstallHandlers() {
  // An alternate stack lets a stack overflow of this thread still be reported.
  constexpr size_t kAltSize = 256 * 1024;
  // If the mapping fails, the thread simply has no alternate stack.
  void* alt = ::mmap(nullptr, kAltSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (alt != MAP_FAILED) {
    stack_t ss{};
    ss.ss_sp = alt;
    ss.ss_size = kAltSize;
    ::sigaltstack(&ss, nullptr);
  }
  void* warm[4];
  (void)::backtrace(warm, 4);

  // SIGRTMIN is not a compile-time constant, so the dump signal is chosen at install time.
  g_dump_signal = SIGRTMIN + 3;
  struct sigaction dump {};
  dump.sa_sigaction = &OnDumpSignal;
  // SA_RESTART lets the dumped thread's interrupted call resume after it answers.
  dump.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
  sigemptyset(&dump.sa_mask);
  ::sigaction(g_dump_signal, &dump, nullptr);

  for (int sig : kFatalSignals) {
    struct sigaction sa {};
    sa.sa_sigaction = &OnFatalSignal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
  std::set_terminate(&OnTerminate);
}

}  // namespace

std::vector<std::string> ProcessArgs() {
  std::vector<std::string> args;
  const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return args;
  std::string all;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    all.append(buf, static_cast<size_t>(n));
  ::close(fd);
  size_t start = 0;
  bool first = true;
  // Each argument ends with a NUL; the first one, the program name, is skipped.
  for (size_t i = 0; i < all.size(); i++) {
    if (all[i] != '\0') continue;
    if (!first) args.push_back(all.substr(start, i - start));
    first = false;
    start = i + 1;
  }
  return args;
}

void CaptureCrashesTo(const std::string& dir, const std::vector<std::string>& args) {
  struct tm tm {};
  const time_t now = ::time(nullptr);
  ::localtime_r(&now, &tm);
  // tm_gmtoff is seconds east of UTC, kept for the handlers' timestamps.
  g_utc_offset = tm.tm_gmtoff;

  std::string joined;
  for (const std::string& a : args) {
    if (!joined.empty()) joined.push_back(' ');
    joined += a;
  }
  const std::string path = dir + "/crash.log";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    const std::string line =
        fmt::format("{} start pid={} args={}\n", TimestampNow(), ::getpid(), Quote(joined));
    WriteAll(fd, line.data(), line.size());
    const int old = g_crash_fd;
    // The duplicate is at least 3 so it never lands on standard input, output or error, and on a
    // repeated call the old descriptor is closed only after the new one is in place.
    g_crash_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    if (old >= 0) ::close(old);
  }
  // A function-local static installs the handlers once, however many times this is called.
  static const bool installed = (InstallHandlers(), true);
  (void)installed;
}

void CaptureCrashes() {
  std::string dir = appdir::LogDir();
  // An empty log directory falls back to the working directory.
  if (dir.empty()) dir = ".";
  CaptureCrashesTo(dir, ProcessArgs());
}

}  // namespace plovik::logfile
