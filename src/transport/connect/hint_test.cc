/*
 * Checks the hint mapping end to end. One table pairs each error with its FailHint and its
 * first-connection SplashHint, in the order of FailHint's checks, so each case shows which check
 * catches it. Further tests cover the reconnect swap and the exact set of sticky splash hints.
 */
#include "transport/connect/hint.h"

#include <errno.h>

#include <gtest/gtest.h>

#include "signaling/websocket.h"
#include "transport/connect/room.h"

namespace plovik::connect {
namespace {

TEST(FailHint, MapsErrorsInRowOrder) {
  struct Case {
    const char* name;
    Error err;
    const char* hint;
    // The expected SplashHint, or "" for hints the splash drops.
    const char* splash;
  } cases[] = {
      {"wrapped cancellation", Error(kCanceled).Wrap("libp2p: dial"), "已取消", ""},
      {"refused signalling dial",
       Errorf("websocket: dial 127.0.0.1:8080: connection refused").Wrap("signaling dial"),
       "信令重连", "信令重连"},
      {"signalling lost", Error(kSignalingLost, "signaling: connection lost: EOF"), "信令重连",
       "信令重连"},
      {"attempt deadline", Error(kDeadlineExceeded), "连接超时", ""},
      {"write deadline", Error(signaling::kIOTimeout, "websocket: write: i/o timeout"), "连接超时",
       ""},
      {"timed-out errno", ErrnoError("dial", ETIMEDOUT), "连接超时", ""},
      {"deadline text", Errorf("quic: handshake: Deadline Exceeded"), "连接超时", ""},
      {"wrong pin", SignalingError{"pin_mismatch", "pin mismatch"}.ToError(), "密码错误",
       "密码错误"},
      {"no pin", SignalingError{"pin_required", "pin required"}.ToError(), "请输入密码",
       "密码错误"},
      {"no room", SignalingError{"room_not_found", "room not found"}.ToError(), "房间不存在",
       "房间不存在"},
      {"no room in capitals", Errorf("ROOM_NOT_FOUND: x"), "连接失败", ""},
      {"full room in capitals", Errorf("ROOM_FULL: x"), "房间已满", "房间已满"},
      {"role taken", SignalingError{"role_taken", "role already taken"}.ToError(), "房间已被占用",
       "房间已满"},
      {"invalid room", Errorf("invalid_room: invalid room"), "房间号无效", "房间号无效"},
      {"expired room", Errorf("room expired"), "房间已过期", "房间已过期"},
      {"peer not ready", Errorf("peer_not_ready: peer not connected"), "对方未就绪", "对方未就绪"},
      {"own device", Errorf("self_connect: 不能连接自己"), "不能连接自己", "不能连接自己"},
      {"earlier row wins", Errorf("pin_mismatch and room_full"), "密码错误", "密码错误"},
      {"refused", Errorf("dial tcp 10.0.0.2:9999: connect: connection refused"), "连接被拒绝", ""},
      {"bad host", Errorf("lookup x: no such host"), "地址无效", ""},
      {"unreachable", Errorf("connect: network is unreachable"), "网络不可达", ""},
      {"no route", Errorf("connect: no route to host"), "网络不可达", ""},
      {"no addresses", Errorf("libp2p: no reachable addrs from host"), "无法到达对方", ""},
      {"empty list", Errorf("libp2p: empty addrs"), "无法到达对方", ""},
      {"bad multiaddrs", Errorf("libp2p: no valid multiaddrs"), "无法到达对方", ""},
      {"anything else", Errorf("boom"), "连接失败", ""},
  };
  // SCOPED_TRACE labels any failure with the case name, since every case shares these two
  // assertions.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FailHint(c.err), c.hint);
    EXPECT_EQ(SplashHint(Status(c.err)), c.splash);
  }
  // An OK status still yields the generic "连接失败" from FailHint but no splash text, because "连接失败"
  // is not a sticky hint.
  EXPECT_EQ(FailHint(OkStatus()), "连接失败");
  EXPECT_EQ(SplashHint(OkStatus()), "");
}

TEST(SplashHintReconnect, ShowsAMissingRoomAsSignallingReconnect) {
  const Status no_room = SignalingError{"room_not_found", "room not found"}.ToError();
  EXPECT_EQ(SplashHint(no_room), "房间不存在");
  // The same missing-room error reads differently on a reconnect. Other hints, such as the PIN
  // mismatch below, pass through unchanged.
  EXPECT_EQ(SplashHintReconnect(no_room), "信令重连");
  EXPECT_EQ(SplashHintReconnect(Status(Errorf("pin_mismatch: x"))), "密码错误");
}

TEST(StickySplash, HoldsForTheSplashHintsOnly) {
  for (const char* s : {"信令重连", "密码错误", "房间已满", "房间不存在", "房间已过期",
                        "对方未就绪", "房间号无效", "不能连接自己"}) {
    EXPECT_TRUE(StickySplash(s)) << s;
  }
  // The negatives include the two hints SplashFor folds into others. "请输入密码" and "房间已被占用" are
  // never shown themselves, so they are not sticky. The empty string, the time-out, cancellation
  // and generic failure hints are not sticky either.
  for (const char* s : {"", "连接超时", "已取消", "连接失败", "请输入密码", "房间已被占用"}) {
    EXPECT_FALSE(StickySplash(s)) << s;
  }
}

}  // namespace
}  // namespace plovik::connect
