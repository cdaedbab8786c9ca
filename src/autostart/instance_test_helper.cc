// A second program for the single-instance tests. It reports on descriptor 3:
//   hold   takes the lock ("acquire=1"), then one "show" line per show request
//   focus  runs the start-up order of the entry point ("focus=1 acquire=0")
#include <unistd.h>

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "autostart/instance.h"

namespace {

void Report(const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] ssize_t n = ::write(3, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace plovik;
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "hold") {
    Report(fmt::format("acquire={}", autostart::Acquire() ? 1 : 0));
    while (autostart::ShowSignals().Receive(Ctx::Background().WithTimeout(std::chrono::minutes(1))))
      Report("show");
    return 0;
  }
  if (mode == "focus") {
    const bool focus = autostart::FocusRunning("Plovik");
    Report(fmt::format("focus={} acquire={}", focus ? 1 : 0, autostart::Acquire() ? 1 : 0));
    return 0;
  }
  return 2;
}
