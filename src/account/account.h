// Client of the account service: registration, login, logout, and reading and
// replacing the account's recents list, as JSON over HTTP with a bearer token. Its
// error texts are shown to the user as they are, so they are Chinese. PINs in the
// recents list are sealed on the way up and opened on the way down.
#ifndef PLOVIK_ACCOUNT_ACCOUNT_H_
#define PLOVIK_ACCOUNT_ACCOUNT_H_

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "device/recents.h"

namespace plovik::account {

inline constexpr std::chrono::seconds kRequestTimeout{12};
inline constexpr size_t kMaxResponseBytes = 1 << 20;

// Failures, each with the text the user sees.
inline constexpr Sentinel kUnavailable{"账号服务不可用"};
inline constexpr Sentinel kCannotConnect{"无法连接账号服务"};
inline constexpr Sentinel kUnreadable{"账号服务返回无法读取"};
inline constexpr Sentinel kUndecodable{"账号服务返回无法解析"};
inline constexpr Sentinel kIncomplete{"账号服务返回不完整"};
// Marks "账号服务错误 (<status>)": a refused request without a usable error record.
inline constexpr Sentinel kServiceFailed{"账号服务错误"};
// Marks every `StatusError`; its text is the service's own message.
inline constexpr Sentinel kServiceRefused{"account: service refused the request"};
// Marks the `StatusError` of code "unauthorized" with the message "请先登录".
inline constexpr Sentinel kUnauthorized{"请先登录"};

// The service's error record of a refused request (code and message trimmed).
struct StatusError {
  std::string Code;
  std::string Message;
  // An error whose text is `Message` alone, marked `kServiceRefused` (and
  // `kUnauthorized` for code "unauthorized" with the message "请先登录").
  Error ToError() const;
};

// The e-mail and token the service returned at login or registration.
struct AuthResult {
  std::string Email;
  std::string Token;
};

// A client for one base URL. It holds no mutable state: calls may run concurrently on
// any thread. Each call is bounded by its context and by the client's time-out,
// whichever ends first; nothing is retried and nothing is logged (the token never
// leaves the request header).
class Client {
 public:
  // `base_url` is used as given (see `NormalizeBaseURL`); a zero `timeout` leaves only
  // the context's deadline.
  Client(std::string base_url, Clock::duration timeout)
      : base_url_(std::move(base_url)), timeout_(timeout) {}

  const std::string& base_url() const { return base_url_; }
  Clock::duration timeout() const { return timeout_; }

  // POST /account/login. The returned e-mail and token are trimmed; both must be there
  // (else `kIncomplete`).
  Result<AuthResult> Login(const Ctx& ctx, std::string_view email, std::string_view password) const;
  // POST /account/register. The token may be empty (the service wants the e-mail
  // confirmed before a login); the e-mail must be there.
  Result<AuthResult> Register(const Ctx& ctx, std::string_view email,
                              std::string_view password) const;
  // POST /account/logout with the token.
  Status Logout(const Ctx& ctx, std::string_view token) const;
  // GET /account/recents: the account's list with its PINs opened (empty when the
  // service sends none).
  Result<device::Recents> Recents(const Ctx& ctx, std::string_view token) const;
  // PUT /account/recents with the list's PINs sealed (an empty list is sent as null).
  Status PutRecents(const Ctx& ctx, std::string_view token, const device::Recents& list) const;

  // Every call's errors: `kUnavailable` for a blank base URL, and for status 404, 501
  // or 503 without a usable error record; `kCannotConnect` for a transport failure,
  // the time-out or a cancellation; `kUnreadable` when the body could not be read;
  // "账号服务错误 (<status>)" for another status than 200 without a usable error
  // record; the `StatusError` of a usable one. Bodies are read up to 1 MiB; a 200 body
  // of login, register or recents that does not decode is `kUndecodable`.

 private:
  Result<std::string> Do(const Ctx& ctx, std::string_view method, std::string_view path,
                         std::string_view token, const std::string* body) const;
  Result<AuthResult> Auth(const Ctx& ctx, std::string_view path, std::string_view email,
                          std::string_view password, bool need_token) const;

  std::string base_url_;
  Clock::duration timeout_;
};

// A client for the normalised `base_url` with the 12 s time-out. Errors: those of
// `NormalizeBaseURL`.
Result<Client> NewClient(std::string_view base_url);

// `raw` trimmed, with an http or https scheme (written lower-case), without query,
// fragment and trailing "/", user information and port kept. Errors: "empty account
// url", "account url must be http or https", "invalid account url" (no host), and
// "parse <quoted url>: <why>" for text that is not a URL.
Result<std::string> NormalizeBaseURL(std::string_view raw);

// True when `err` is or wraps the `StatusError` of code "unauthorized" with the
// message "请先登录": the desktop shell then signs the user out.
bool IsUnauthorized(const Error& err);

// `s` trimmed and lower-cased.
std::string NormalizeEmail(std::string_view s);
// A plausible address: after `NormalizeEmail`, 5 to 254 bytes, an "@" that is not
// first, a last "." at least two characters after it and not last, and no blank, tab
// or line feed.
bool ValidEmail(std::string_view s);

}  // namespace plovik::account

#endif  // PLOVIK_ACCOUNT_ACCOUNT_H_
