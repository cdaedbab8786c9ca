// The failure-hint table: a failed connection attempt's error mapped to a short
// Chinese hint, and the narrower set the viewer's connect splash shows.
#ifndef PLOVIK_TRANSPORT_CONNECT_HINT_H_
#define PLOVIK_TRANSPORT_CONNECT_HINT_H_

#include <string>
#include <string_view>

#include "base/result.h"

namespace plovik::connect {

// The hint for `e`, by the first matching row: cancellation "已取消"; a signalling dial
// failure or a lost signalling connection "信令重连"; a time-out "连接超时"; the server's
// codes ("密码错误", "请输入密码", "房间不存在", "房间已满", "房间已被占用", "房间号无效",
// "房间已过期", "对方未就绪", "不能连接自己"); network errors ("连接被拒绝", "地址无效",
// "网络不可达"); no usable address "无法到达对方"; else "连接失败". Never empty.
std::string FailHint(const Error& e);
// "连接失败" for no error, else `FailHint` of the error.
std::string FailHint(const Status& s);

// The hint the connect splash shows for `e` on a first connection, or "" for none.
std::string SplashHint(const Status& s);
// The same while reconnecting after an established session: a missing room then reads
// "信令重连" (the host is only rejoining).
std::string SplashHintReconnect(const Status& s);

// True for the eight splash hints that stay up when a later failure has none.
bool StickySplash(std::string_view note);

// The error is, or wraps, a deadline or I/O time-out (also by errno or by its text
// "i/o timeout" / "deadline exceeded").
bool IsTimeout(const Error& e);
// The lower-cased text contains "signaling dial".
bool IsSignalingDial(const Error& e);

}  // namespace plovik::connect

#endif  // PLOVIK_TRANSPORT_CONNECT_HINT_H_
