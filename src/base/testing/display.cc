/*
 * Starts Xvfb and dbus-daemon as child processes for tests and waits until each one is usable.
 * Each server gets the write end of a pipe as its descriptor 3 and is told to print its display
 * number or bus address there. ReadLine polls that pipe together with the child's pidfd until a
 * full line arrives, the child ends, or the deadline passes. Failures are wrapped with the
 * server's name and the tail of its standard error.
 */
#include "base/testing/display.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/text.h"

namespace plovik::testkit {
namespace {

// Reads from `fd` until a line break, the child's exit or the end of `ctx`.
Result<std::string> ReadLine(int fd, ChildProcess& child, const Ctx& ctx) {
  std::string got;
  for (;;) {
    // Only the text before the first line break is returned; anything read after it is dropped.
    if (size_t nl = got.find('\n'); nl != std::string::npos) return got.substr(0, nl);
    if (Status s = ctx.Err(); !s) return Errorf("timed out waiting for start-up");
    // The pidfd becomes readable when the child exits, so an exit without output ends the wait
    // instead of running on to the deadline.
    struct pollfd p[2] = {{fd, POLLIN, 0}, {child.pidfd(), POLLIN, 0}};
    ::poll(p, 2, ctx.PollTimeoutMs());
    if (p[0].revents & (POLLIN | POLLHUP)) {
      char buf[256];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        got.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // End of file: the child closed its end without a full line.
    }
    // Read errors other than EINTR also fall through to here; when neither condition holds, the
    // loop polls again.
    if ((p[1].revents & POLLIN) || (p[0].revents & POLLHUP)) {
      // Closed its end or exited: report how it ended.
      if (!child.Wait(ctx)) return Errorf("closed its pipe during start-up");
      return Errorf("exited during start-up ({})", DescribeStatus(child.status()));
    }
  }
}

Error WithStderr(std::string_view prefix, const Error& e, const ChildProcess& child) {
  std::string err(TrimSpace(child.Stderr()));
  // Keeps only the last 2000 characters, which hold the server's final messages.
  if (err.size() > 2000) err = err.substr(err.size() - 2000);
  if (err.empty()) return e.Wrap(prefix);
  return Errorf("{}: {}; stderr: {}", prefix, e.message(), err);
}

struct Pipe {
  ScopedFd r, w;
  static Result<Pipe> Open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return ErrnoError("pipe", errno);
    return Pipe{ScopedFd(fds[0]), ScopedFd(fds[1])};
  }
};

}  // namespace

Result<std::unique_ptr<Xvfb>> Xvfb::Start(std::vector<std::string> extra_args,
                                          std::chrono::milliseconds timeout) {
  const Ctx ctx = Ctx::Background().WithTimeout(timeout);
  Result<Pipe> pipe = Pipe::Open();
  if (!pipe) return pipe.error().Wrap("xvfb");
  constexpr int kChildFd = 3;
  std::vector<std::string> argv = {"Xvfb",     "-displayfd", std::to_string(kChildFd),
                                   "-noreset", "-nolisten",  "tcp"};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  ChildProcess::Options opt;
  opt.fds = {{pipe->w.get(), kChildFd}};
  Result<ChildProcess> child = ChildProcess::Spawn(argv, opt);
  if (!child) return child.error().Wrap("xvfb");
  // The parent's copy of the write end must be closed, or the pipe never reports end of file when
  // the child closes it or dies.
  pipe->w.reset();
  // Xvfb writes its display number once it listens.
  Result<std::string> line = ReadLine(pipe->r.get(), *child, ctx);
  if (!line) return WithStderr("xvfb", line.error(), *child);
  // atoi reads only leading digits; a line that does not start with a number gives display 0.
  const int number = std::atoi(line->c_str());
  // Confirm with a real connection to the server's socket.
  const std::string sock = "/tmp/.X11-unix/X" + std::to_string(number);
  ScopedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  // The address was zero-filled, so copying at most one byte less than the buffer leaves the path
  // terminated.
  std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return WithStderr("xvfb", ErrnoError("connect " + sock, errno), *child);
  return std::unique_ptr<Xvfb>(new Xvfb(std::move(*child), number));
}

Result<std::unique_ptr<DbusSession>> DbusSession::Start(std::chrono::milliseconds timeout) {
  const Ctx ctx = Ctx::Background().WithTimeout(timeout);
  Result<Pipe> pipe = Pipe::Open();
  if (!pipe) return pipe.error().Wrap("dbus-daemon");
  constexpr int kChildFd = 3;
  ChildProcess::Options opt;
  opt.fds = {{pipe->w.get(), kChildFd}};
  Result<ChildProcess> child = ChildProcess::Spawn(
      {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:tmpdir=/tmp",
       "--print-address=" + std::to_string(kChildFd)},
      opt);
  if (!child) return child.error().Wrap("dbus-daemon");
  pipe->w.reset();
  Result<std::string> line = ReadLine(pipe->r.get(), *child, ctx);
  if (!line) return WithStderr("dbus-daemon", line.error(), *child);
  // The address line is trimmed of surrounding space before it is stored.
  return std::unique_ptr<DbusSession>(
      new DbusSession(std::move(*child), std::string(TrimSpace(*line))));
}

}  // namespace plovik::testkit
