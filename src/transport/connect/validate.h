// Checks of the connection settings before the viewer dials or the host listens, with
// the messages the home screen shows unchanged, and the libp2p configuration made from
// the settings.
#ifndef PLOVIK_TRANSPORT_CONNECT_VALIDATE_H_
#define PLOVIK_TRANSPORT_CONNECT_VALIDATE_H_

#include "base/result.h"
#include "config/conn_settings.h"
#include "transport/libp2p/config.h"

namespace plovik::connect {

// The libp2p configuration for `s`: `Enabled` from the build, `SignalURL`, `Room`,
// `Pin` and `SelfID` trimmed, the relay list in force now (so a replacement from the
// remote endpoints file counts), `AddrsWait` 0. `Transport` and `Addr` are not used.
libp2p::Config Libp2pConfig(const config::ConnSettings& s);

// OK when `s` can be used for the host listener (`listen`) or a viewer connection.
// Errors, the first that applies: "请输入远程地址 (host:port)" (tcp without an address
// when dialling), "请输入房间 ID", "请输入密码", "libp2p: signal URL is required",
// "未知传输方式 \"<kind>\"" (quoted with escapes). Pure: no log, no network.
Status ValidateConn(bool listen, const config::ConnSettings& s);

}  // namespace plovik::connect

#endif  // PLOVIK_TRANSPORT_CONNECT_VALIDATE_H_
