/*
 * Maps a failed connection's error to a short Chinese hint, and narrows that hint to the few the
 * connect splash shows. FailHint tests fixed checks in order: cancellation, then signalling loss
 * or dial failure, then time-out, then the substring rows of kRows, and the first match wins.
 * SplashFor takes that hint, folds some hints into others and keeps it only if it appears in
 * kSplash, the same list StickySplash checks.
 */
#include "transport/connect/hint.h"

#include <errno.h>

#include <initializer_list>

#include "base/text.h"
#include "signaling/websocket.h"
#include "transport/connect/room.h"

namespace plovik::connect {
namespace {

// True as soon as one of `subs` occurs anywhere in `text`.
bool HasAny(std::string_view text, std::initializer_list<std::string_view> subs) {
  for (std::string_view s : subs) {
    if (text.find(s) != std::string_view::npos) return true;
  }
  return false;
}

// The server's codes and the program's own texts, in the order they are tested after
// the cancellation, signalling and time-out rows.
struct Row {
  std::initializer_list<std::string_view> subs;
  // When false, the row is matched against the original text, so only codes in the exact case hit.
  // "ROOM_NOT_FOUND: x" therefore falls through to "连接失败", while "ROOM_FULL: x" is lowered and
  // matches "房间已满".
  bool lowered;
  const char* hint;
};
const Row kRows[] = {
    {{"pin_mismatch", "pin mismatch"}, true, "密码错误"},
    {{"pin_required", "pin required"}, true, "请输入密码"},
    {{"room_not_found", "room not found"}, false, "房间不存在"},
    {{"room_full", "room full"}, true, "房间已满"},
    {{"role_taken", "role already taken"}, true, "房间已被占用"},
    {{"invalid_room", "invalid room"}, true, "房间号无效"},
    {{"room_expired", "room expired"}, true, "房间已过期"},
    {{"peer_not_ready", "peer not connected"}, true, "对方未就绪"},
    {{"self_connect", "cannot connect to self"}, true, "不能连接自己"},
    {{"connection refused", "actively refused"}, true, "连接被拒绝"},
    {{"no such host", "server misbehaving"}, true, "地址无效"},
    {{"network is unreachable", "no route to host"}, true, "网络不可达"},
    {{"no reachable addrs", "no valid multiaddrs", "empty addrs"}, true, "无法到达对方"},
};

// The hints that stay on the splash; StickySplash tests membership by exact string equality.
constexpr std::string_view kSplash[] = {"信令重连",   "密码错误",   "房间已满",   "房间不存在",
                                        "房间已过期", "对方未就绪", "房间号无效", "不能连接自己"};

std::string SplashFor(const Status& s, bool reconnecting) {
  std::string hint = FailHint(s);
  // The reconnect swap runs before the folds below, so a missing room during a reconnect reads
  // "信令重连", which is in kSplash.
  if (reconnecting && hint == "房间不存在") hint = "信令重连";
  // A missing PIN and a taken role show as their nearest splash hints. Any other hint not in
  // kSplash, such as "连接超时", becomes "".
  if (hint == "请输入密码") return "密码错误";
  if (hint == "房间已被占用") return "房间已满";
  return StickySplash(hint) ? hint : "";
}

}  // namespace

bool IsTimeout(const Error& e) {
  if (e.Is(kDeadlineExceeded) || e.Is(signaling::kIOTimeout)) return true;
  const int code = e.errno_code();
  if (code == ETIMEDOUT || code == EAGAIN || code == EWOULDBLOCK) return true;
  // The text check catches time-outs that arrive only as a message: "quic: handshake: Deadline
  // Exceeded" is lowered and then matches.
  const std::string lower = ToLowerAscii(e.message());
  return HasAny(lower, {"i/o timeout", "deadline exceeded"});
}

bool IsSignalingDial(const Error& e) {
  return ToLowerAscii(e.message()).find("signaling dial") != std::string::npos;
}

std::string FailHint(const Error& e) {
  // Cancellation wins over everything, even when another error wraps it, such as "libp2p: dial".
  if (e.Is(kCanceled)) return "已取消";
  // Checked before the time-out test, so a signalling dial that timed out still reads "信令重连".
  if (IsSignalingDial(e) || e.Is(kSignalingLost)) return "信令重连";
  if (IsTimeout(e)) return "连接超时";
  const std::string& text = e.message();
  const std::string lower = ToLowerAscii(text);
  // Row order decides ties: "pin_mismatch and room_full" yields "密码错误".
  for (const Row& r : kRows) {
    if (HasAny(r.lowered ? lower : text, r.subs)) return r.hint;
  }
  return "连接失败";
}

std::string FailHint(const Status& s) {
  return s ? "连接失败" : FailHint(s.error());
}

std::string SplashHint(const Status& s) {
  return SplashFor(s, false);
}

std::string SplashHintReconnect(const Status& s) {
  return SplashFor(s, true);
}

bool StickySplash(std::string_view note) {
  for (std::string_view h : kSplash) {
    if (note == h) return true;
  }
  return false;
}

}  // namespace plovik::connect
