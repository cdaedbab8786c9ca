// Real servers for tests: an Xvfb X server on a free display and a private D-Bus
// session bus. Both are started, waited for with a deadline and ended by PID by their
// owners; nothing is left running.
#ifndef PLOVIK_BASE_TESTING_DISPLAY_H_
#define PLOVIK_BASE_TESTING_DISPLAY_H_

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/testing/process.h"

namespace plovik::testkit {

class Xvfb {
 public:
  // Starts "Xvfb -displayfd <fd> -noreset -nolisten tcp <extra_args...>" (for example
  // {"-screen", "0", "1280x720x24"}); Xvfb picks a free display number itself. Returns
  // once the server accepts connections on its socket, or fails after `timeout` with
  // "xvfb: ..." and the server's standard error.
  static Result<std::unique_ptr<Xvfb>> Start(
      std::vector<std::string> extra_args = {},
      std::chrono::milliseconds timeout = std::chrono::seconds(20));
  ~Xvfb() = default;  // the process is ended and reaped

  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }
  int number() const { return number_; }
  pid_t pid() const { return proc_.pid(); }

 private:
  Xvfb(ChildProcess proc, int number)
      : proc_(std::move(proc)), number_(number), display_(":" + std::to_string(number)) {}
  ChildProcess proc_;
  int number_;
  std::string display_;
};

class DbusSession {
 public:
  // Starts "dbus-daemon --session --nofork --nopidfile --print-address" on a private
  // socket and waits (at most `timeout`) for its address. Error: "dbus-daemon: ...".
  static Result<std::unique_ptr<DbusSession>> Start(
      std::chrono::milliseconds timeout = std::chrono::seconds(20));
  ~DbusSession() = default;

  // The bus address, for DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }
  pid_t pid() const { return proc_.pid(); }

 private:
  DbusSession(ChildProcess proc, std::string address)
      : proc_(std::move(proc)), address_(std::move(address)) {}
  ChildProcess proc_;
  std::string address_;
};

}  // namespace plovik::testkit

#endif  // PLOVIK_BASE_TESTING_DISPLAY_H_
