// Fatal checks for programming errors: they write a fixed text to standard error and
// stop the program. Used where misuse must not continue (toolkit stack checks).
#ifndef PLOVIK_BASE_CHECK_H_
#define PLOVIK_BASE_CHECK_H_

#include <string_view>

namespace plovik::internal {

// Writes `a` and `b` and a line break to standard error, then aborts.
[[noreturn]] void Fatal(std::string_view a, std::string_view b = {}) noexcept;

}  // namespace plovik::internal

// Stops the program with `text` when `cond` is false.
#define PLOVIK_CHECK(cond, text)       \
  do {                                 \
    if (!(cond)) [[unlikely]]          \
      ::plovik::internal::Fatal(text); \
  } while (0)

// Stops the program with `text` unconditionally.
#define PLOVIK_PANIC(text) ::plovik::internal::Fatal(text)

#ifdef NDEBUG
#define PLOVIK_DCHECK(cond, text) \
  do {                            \
  } while (0)
#else
#define PLOVIK_DCHECK(cond, text) PLOVIK_CHECK(cond, text)
#endif

#endif  // PLOVIK_BASE_CHECK_H_
