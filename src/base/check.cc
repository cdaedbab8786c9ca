#include "base/check.h"

#include <unistd.h>

#include <cstdlib>

namespace plovik::internal {

void Fatal(std::string_view a, std::string_view b) noexcept {
  // write(2) only: this may run in a broken process.
  auto put = [](std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::write(2, s.data(), s.size());
      if (n <= 0) return;
      s.remove_prefix(static_cast<size_t>(n));
    }
  };
  put(a);
  put(b);
  put("\n");
  std::abort();
}

}  // namespace plovik::internal
