// Result<T>: a value or an `Error`, shaped like std::expected (built on tl::expected
// until the toolchain has C++23). An `Error` or a `Sentinel` converts implicitly to a
// failed result, so `return Errorf(...)` and `return kFoo;` both work.
#ifndef PLOVIK_BASE_RESULT_H_
#define PLOVIK_BASE_RESULT_H_

#include <type_traits>
#include <utility>

#include <tl/expected.hpp>

#include "base/check.h"
#include "base/error.h"

namespace plovik {

template <typename T>
class [[nodiscard]] Result : public tl::expected<T, Error> {
  using Base = tl::expected<T, Error>;

 public:
  using Base::Base;
  Result(const Base& b) : Base(b) {}                           // NOLINT
  Result(Base&& b) : Base(std::move(b)) {}                     // NOLINT
  Result(Error e) : Base(tl::unexpect, std::move(e)) {}        // NOLINT
  Result(const Sentinel& s) : Base(tl::unexpect, Error(s)) {}  // NOLINT
  Result(tl::unexpected<Error> e) : Base(std::move(e)) {}      // NOLINT

  // Calling `value()` on a failed result is a programming error: it stops the program.
  template <typename U = T, std::enable_if_t<!std::is_void_v<U>, int> = 0>
  U& value() & {
    Check();
    return **this;
  }
  template <typename U = T, std::enable_if_t<!std::is_void_v<U>, int> = 0>
  const U& value() const& {
    Check();
    return **this;
  }
  template <typename U = T, std::enable_if_t<!std::is_void_v<U>, int> = 0>
  U&& value() && {
    Check();
    return std::move(**this);
  }
  template <typename U = T, std::enable_if_t<std::is_void_v<U>, int> = 0>
  void value() const {
    Check();
  }

 private:
  void Check() const {
    if (!this->has_value()) internal::Fatal("result: value() on error: ", this->error().message());
  }
};

// Success or an error.
using Status = Result<void>;

// A successful `Status`.
inline Status OkStatus() {
  return {};
}

}  // namespace plovik

#endif  // PLOVIK_BASE_RESULT_H_
