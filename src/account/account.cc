/*
 * Implements the account client. Each public call builds its request and passes it to `Do`, which
 * sends one HTTP request bounded by the client's time-out and body limit and maps the outcome onto
 * the user-facing sentinels. A 200 body comes back as text, and the caller decodes it into one of
 * the private JSON records below. For any other status, `Do` first tries to decode the service's
 * error record, and `StatusError::ToError` turns it into an error marked `kServiceRefused`. `Auth`
 * serves both login and registration; the two differ only in whether a token is required.
 */
#include "account/account.h"

#include <utility>

#include "base/http/body_error.h"
#include "base/http/client.h"
#include "base/json/json.h"
#include "base/unicode.h"

namespace plovik::account {
namespace {

struct AuthReq {
  std::string email;
  std::string password;
};
constexpr auto JsonFields(json::Tag<AuthReq>) {
  return json::Fields(json::Field("email", &AuthReq::email),
                      json::Field("password", &AuthReq::password));
}

struct AuthResp {
  std::string email;
  std::string token;
};
constexpr auto JsonFields(json::Tag<AuthResp>) {
  return json::Fields(json::Field("email", &AuthResp::email),
                      json::Field("token", &AuthResp::token));
}

struct ApiError {
  std::string code;
  std::string message;
};
constexpr auto JsonFields(json::Tag<ApiError>) {
  return json::Fields(json::Field("code", &ApiError::code),
                      json::Field("message", &ApiError::message));
}

struct RecentsBody {
  device::Recents recents;
};
constexpr auto JsonFields(json::Tag<RecentsBody>) {
  return json::Fields(json::Field("recents", &RecentsBody::recents));
}

std::string Trimmed(std::string_view s) {
  return std::string(TrimUnicodeSpace(s));
}

// The service's error record in `body`, when it decodes and has a message.
std::optional<StatusError> UsableErrorRecord(const std::string& body) {
  ApiError rec;
  if (!json::Unmarshal(body, rec)) return std::nullopt;
  StatusError e{Trimmed(rec.code), Trimmed(rec.message)};
  // A blank message makes the record unusable even when it has a code: a 503 with message "  "
  // falls through to `kUnavailable`.
  if (e.Message.empty()) return std::nullopt;
  return e;
}

}  // namespace

Error StatusError::ToError() const {
  Error e(kServiceRefused, Message);
  // Both trimmed fields must match exactly: code "unauthorized" with message "token expired" is
  // marked only `kServiceRefused`.
  if (Code == "unauthorized" && Message == kUnauthorized.text) e = e.Mark(kUnauthorized);
  return e;
}

bool IsUnauthorized(const Error& err) {
  return err.Is(kUnauthorized);
}

Result<std::string> Client::Do(const Ctx& ctx, std::string_view method, std::string_view path,
                               std::string_view token, const std::string* body) const {
  // This is checked on every call, so a `Client` built directly with a blank URL fails here before
  // any network access.
  if (TrimUnicodeSpace(base_url_).empty()) return kUnavailable;
  http::Request req;
  req.method = std::string(method);
  req.url = base_url_ + std::string(path);
  if (body != nullptr) {
    req.body = *body;
    req.headers.push_back({"Content-Type", "application/json"});
  } else if (method != "GET") {
    req.headers.push_back({"Content-Type", ""});  // no form type for an empty POST
  }
  // An empty token sends no Authorization header, which is how login and register go out.
  if (!token.empty()) req.headers.push_back({"Authorization", "Bearer " + std::string(token)});
  http::Options opt;
  opt.timeout = timeout_;
  // A longer body does not fail the request: the tests show a 200 reply padded past 1 MiB reaching
  // the decoder and failing there.
  opt.max_body = kMaxResponseBytes;
  // Only a failed body read becomes `kUnreadable`; a refused connection, the time-out and a
  // cancellation all become `kCannotConnect`.
  Result<http::Response> resp = http::Do(ctx, req, opt);
  // The cause names only the URL, but it is not passed on: the user sees one text.
  if (!resp) return resp.error().Is(http::kBodyReadFailed) ? kUnreadable : kCannotConnect;
  if (resp->status == 200) return std::move(resp->body);
  // A usable record wins over the status: a 501 with message "维护中" yields that text, not
  // `kUnavailable`, and a 201 counts as a refusal here.
  if (std::optional<StatusError> e = UsableErrorRecord(resp->body)) return e->ToError();
  if (resp->status == 404 || resp->status == 501 || resp->status == 503) return kUnavailable;
  // For example, a 500 with body "oops" gives "账号服务错误 (500)", marked `kServiceFailed`.
  return Error(kServiceFailed, fmt::format("账号服务错误 ({})", resp->status));
}

Result<AuthResult> Client::Auth(const Ctx& ctx, std::string_view path, std::string_view email,
                                std::string_view password, bool need_token) const {
  // The e-mail and password go out as given, neither trimmed nor normalised.
  const std::string body = json::Marshal(AuthReq{std::string(email), std::string(password)});
  Result<std::string> resp = Do(ctx, "POST", path, "", &body);
  if (!resp) return resp.error();
  AuthResp r;
  if (!json::Unmarshal(*resp, r)) return kUndecodable;
  AuthResult out{Trimmed(r.email), Trimmed(r.token)};
  // Register passes need_token as false, so it accepts an empty token but still needs the e-mail.
  if (out.Email.empty() || (need_token && out.Token.empty())) return kIncomplete;
  return out;
}

Result<AuthResult> Client::Login(const Ctx& ctx, std::string_view email,
                                 std::string_view password) const {
  return Auth(ctx, "/account/login", email, password, true);
}

Result<AuthResult> Client::Register(const Ctx& ctx, std::string_view email,
                                    std::string_view password) const {
  return Auth(ctx, "/account/register", email, password, false);
}

Status Client::Logout(const Ctx& ctx, std::string_view token) const {
  // A 200 body is ignored, so a logout reply need not be JSON.
  Result<std::string> resp = Do(ctx, "POST", "/account/logout", token, nullptr);
  if (!resp) return resp.error();
  return OkStatus();
}

Result<device::Recents> Client::Recents(const Ctx& ctx, std::string_view token) const {
  Result<std::string> resp = Do(ctx, "GET", "/account/recents", token, nullptr);
  if (!resp) return resp.error();
  RecentsBody r;
  if (!json::Unmarshal(*resp, r)) return kUndecodable;
  return device::DecryptRecentsPins(r.recents);
}

Status Client::PutRecents(const Ctx& ctx, std::string_view token,
                          const device::Recents& list) const {
  // Sealing happens before the request, so a sealing failure sends nothing.
  Result<device::Recents> sealed = device::EncryptRecentsPins(list);
  if (!sealed) return sealed.error().Wrap("account: put recents");
  const std::string body = json::Marshal(RecentsBody{std::move(*sealed)});
  Result<std::string> resp = Do(ctx, "PUT", "/account/recents", token, &body);
  if (!resp) return resp.error();
  return OkStatus();
}

Result<Client> NewClient(std::string_view base_url) {
  Result<std::string> url = NormalizeBaseURL(base_url);
  if (!url) return url.error();
  return Client(std::move(*url), kRequestTimeout);
}

std::string NormalizeEmail(std::string_view s) {
  return ToLowerUnicode(TrimUnicodeSpace(s));
}

bool ValidEmail(std::string_view s) {
  const std::string e = NormalizeEmail(s);
  if (e.size() < 5 || e.size() > 254) return false;
  const size_t at = e.find('@');
  if (at == std::string::npos || at == 0) return false;
  const size_t dot = e.rfind('.');
  if (dot == std::string::npos || dot < at + 2 || dot == e.size() - 1) return false;
  return e.find_first_of(" \t\n") == std::string::npos;
}

}  // namespace plovik::account
