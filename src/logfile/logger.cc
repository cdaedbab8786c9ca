/*
 * Appends timestamped lines to log files, one Logger per descriptor. Write builds the whole line
 * outside the lock, then writes it under the mutex, using standard error when the descriptor is
 * invalid. All builds the process-wide set of four role loggers on first use, opening every file
 * at once in appdir::LogDir() or the working directory. Each accessor returns one member of that
 * set.
 */
#include "logfile/logger.h"

#include <fcntl.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "appdir/appdir.h"

namespace plovik::logfile {

Logger Logger::OpenFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  return Logger(ScopedFd(fd));
}

std::string TimestampNow() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm {};
  ::localtime_r(&ts.tv_sec, &tm);
  // tm_year counts from 1900 and tm_mon from 0; a tv_nsec of 123456789 becomes the microsecond
  // field 123456.
  return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d}.{:06d}", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     ts.tv_nsec / 1000);
}

void Logger::Write(std::string_view msg) {
  const bool nl = !msg.empty() && msg.back() == '\n';
  // The line is formatted before the lock is taken, so the critical section covers only the
  // writes.
  const std::string line = fmt::format("{} {}{}", TimestampNow(), msg, nl ? "" : "\n");
  std::lock_guard lk(mu_);
  const int fd = fd_.valid() ? fd_.get() : STDERR_FILENO;
  std::string_view rest = line;
  // Partial writes are resumed from where they stopped, and mu_ is held across the loop, so lines
  // from one Logger stay whole.
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write or any error other than EINTR drops the rest of the line without reporting
    // it.
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

namespace {

struct Loggers {
  std::string dir;
  Logger main, host, client, capture;
  explicit Loggers(std::string d)
      : dir(std::move(d)),
        main(Logger::OpenFile(fmt::format("{}/plovik.log", dir))),
        host(Logger::OpenFile(fmt::format("{}/host.log", dir))),
        client(Logger::OpenFile(fmt::format("{}/client.log", dir))),
        capture(Logger::OpenFile(fmt::format("{}/capture.log", dir))) {}
};

Loggers& All() {
  // Never destroyed: threads may log while the process exits.
  static Loggers* all = [] {
    std::string dir = appdir::LogDir();
    if (dir.empty()) dir = ".";
    return std::make_unique<Loggers>(std::move(dir)).release();
  }();
  return *all;
}

}  // namespace

Logger& Main() {
  return All().main;
}
Logger& Host() {
  return All().host;
}
Logger& Client() {
  return All().client;
}
Logger& Capture() {
  return All().capture;
}
Logger& ForRole(std::string_view role) {
  return role == "host" ? Host() : Client();
}
const std::string& ActiveLogDir() {
  return All().dir;
}

}  // namespace plovik::logfile
