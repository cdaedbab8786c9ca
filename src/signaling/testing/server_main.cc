// plovik-signal-server: the local signalling server on loopback, for running host and
// viewer on one machine and for tests that need a separate server process.
//
//   plovik-signal-server [--listen 127.0.0.1:8080] [--tls-cert FILE --tls-key FILE]
//                        [--version 1.6.0] [--ready-fd N] [--quiet]
//
// Prints one line per event on standard error; with --ready-fd writes the URL and a
// line break to that descriptor once listening. Stops on SIGINT or SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "config/settings.h"
#include "signaling/testing/server.h"

namespace {

using plovik::signaling::testing::ServerOptions;
using plovik::signaling::testing::SignalServer;

constexpr std::string_view kUsage =
    "usage: plovik-signal-server [--listen IP:PORT] [--tls-cert FILE --tls-key FILE]\n"
    "                            [--version V] [--ready-fd N] [--quiet]\n";

int Usage(std::string_view why) {
  fmt::print(stderr, "plovik-signal-server: {}\n{}", why, kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  ServerOptions opt;
  opt.listen = "127.0.0.1:8080";
  opt.rooms.version = std::string(plovik::config::kAppVersion);
  int ready_fd = -1;
  bool quiet = false;
  for (int i = 1; i < argc; i++) {
    const std::string_view a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--quiet") {
      quiet = true;
    } else if (a == "-h" || a == "--help") {
      fmt::print("{}", kUsage);
      return 0;
    } else if (a != "--listen" && a != "--tls-cert" && a != "--tls-key" && a != "--version" &&
               a != "--ready-fd") {
      return Usage(fmt::format("unknown argument {}", a));
    } else if ((v = value()) == nullptr) {
      return Usage(fmt::format("{} needs a value", a));
    } else if (a == "--listen") {
      opt.listen = v;
    } else if (a == "--tls-cert") {
      opt.tls_cert_file = v;
    } else if (a == "--tls-key") {
      opt.tls_key_file = v;
    } else if (a == "--version") {
      opt.rooms.version = v;
    } else {
      const std::string_view s = v;
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), ready_fd);
      if (ec != std::errc() || end != s.data() + s.size() || ready_fd < 0) {
        return Usage("--ready-fd needs a descriptor number");
      }
    }
  }
  if (opt.tls_cert_file.empty() != opt.tls_key_file.empty()) {
    return Usage("--tls-cert and --tls-key go together");
  }
  if (!quiet) {
    opt.log = [](std::string_view line) { fmt::print(stderr, "{}\n", line); };
  }

  // Blocked before the server's thread starts, so that only sigwait below sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  auto server = SignalServer::Start(opt);
  if (!server) {
    fmt::print(stderr, "plovik-signal-server: {}\n", server.error().message());
    return 1;
  }
  const std::string url = (*server)->url();
  fmt::print(stderr, "plovik-signal-server: listening on {}\n", url);
  if (ready_fd >= 0) {
    const std::string line = url + "\n";
    if (write(ready_fd, line.data(), line.size()) < 0) {
      fmt::print(stderr, "plovik-signal-server: write ready fd: failed\n");
    }
    close(ready_fd);
  }
  int sig = 0;
  sigwait(&stop, &sig);
  fmt::print(stderr, "plovik-signal-server: stopping on signal {}\n", sig);
  return 0;
}
