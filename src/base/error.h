// Error values with a cause chain, and sentinels that carry signals between layers.
// An `Error` is cheap to copy: it shares an immutable chain of nodes. `Wrap("ctx")`
// makes an error whose message is "ctx: " followed by the cause's message, and `Is`
// walks the whole chain looking for a sentinel.
#ifndef PLOVIK_BASE_ERROR_H_
#define PLOVIK_BASE_ERROR_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace plovik {

// A sentinel error: its identity is its address, its text is the message. Declare
// them `inline constexpr` at namespace scope.
struct Sentinel {
  const char* text;
  constexpr explicit Sentinel(const char* t) : text(t) {}
  Sentinel(const Sentinel&) = delete;
  Sentinel& operator=(const Sentinel&) = delete;
};

class Error {
 public:
  // An error with the given message and no cause.
  explicit Error(std::string message);
  // The sentinel itself as an error; `Is(s)` holds.
  Error(const Sentinel& s);  // NOLINT: implicit on purpose, `return kFoo;`
  // An error with its own message that still matches `s` (a sentinel with detail).
  Error(const Sentinel& s, std::string message);

  // The full text, causes included.
  const std::string& message() const { return node_->message; }
  // True when this error or any cause in the chain is the sentinel `s`.
  bool Is(const Sentinel& s) const;
  // True when any node in the chain has the same identity as the leaf of `e`'s chain
  // (a sentinel) or is the very same node.
  bool Is(const Error& e) const;
  // The wrapped cause, if any.
  std::optional<Error> Unwrap() const;
  // The errno value carried by the chain (the innermost one set), or 0.
  int errno_code() const;

  // "ctx: <message>", keeping this error as the cause.
  Error Wrap(std::string_view context) const;
  // An error with a complete message of its own that keeps this error as the cause,
  // for texts where the cause is not at the end.
  Error WrapAs(std::string message) const;
  // A copy of this error that additionally matches `s` (the message is unchanged).
  Error Mark(const Sentinel& s) const;
  // A copy that carries an errno value.
  Error WithErrno(int code) const;

 private:
  struct Node {
    std::string message;
    const Sentinel* sentinel = nullptr;
    int errno_code = 0;
    std::shared_ptr<const Node> cause;
  };
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  std::shared_ptr<const Node> node_;
};

// An error formatted with fmt.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...));
}

// "context: <strerror text in lower case>", carrying `code`.
Error ErrnoError(std::string_view context, int code);

// Common sentinels.
inline constexpr Sentinel kCanceled{"context canceled"};
inline constexpr Sentinel kDeadlineExceeded{"context deadline exceeded"};
inline constexpr Sentinel kEOF{"EOF"};
inline constexpr Sentinel kClosed{"use of closed connection"};

}  // namespace plovik

template <>
struct fmt::formatter<plovik::Error> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const plovik::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};

#endif  // PLOVIK_BASE_ERROR_H_
