// Role loggers: four per process ("plovik.log", "host.log", "client.log",
// "capture.log" in the log directory), each line prefixed with the local date and the
// time with microseconds. A file that cannot be opened falls back to standard error.
#ifndef PLOVIK_LOGFILE_LOGGER_H_
#define PLOVIK_LOGFILE_LOGGER_H_

#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/handle.h"

namespace plovik::logfile {

class Logger {
 public:
  // Writes to `fd`, which the logger owns; an invalid fd means standard error.
  explicit Logger(ScopedFd fd) : fd_(std::move(fd)) {}
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Opens `path` for appending (created with mode 0644); standard error on failure.
  static Logger OpenFile(const std::string& path);

  // Writes `msg` as one line: "<yyyy/mm/dd hh:mm:ss.uuuuuu> <msg>\n"; the line break
  // is added only when `msg` does not end with one. Thread-safe; write errors ignored.
  void Write(std::string_view msg);

  template <typename... Args>
  void Printf(fmt::format_string<Args...> f, Args&&... args) {
    Write(fmt::format(f, std::forward<Args>(args)...));
  }

 private:
  std::mutex mu_;
  ScopedFd fd_;  // Guarded by mu_ for writes.
};

// The local time as "yyyy/mm/dd hh:mm:ss.uuuuuu" (the line prefix without the blank).
std::string TimestampNow();

// The role loggers. The first call of any of them opens all four files in the log
// directory (`appdir::LogDir()`, or "." when that is empty), once per process.
Logger& Main();
Logger& Host();
Logger& Client();
Logger& Capture();

// The host logger for exactly "host", the client logger for every other value.
Logger& ForRole(std::string_view role);

// The directory the role loggers use (opening them if needed).
const std::string& ActiveLogDir();

}  // namespace plovik::logfile

#endif  // PLOVIK_LOGFILE_LOGGER_H_
