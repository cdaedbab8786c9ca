/*
 * Builds the libp2p configuration from connection settings and checks the settings before use,
 * returning the first problem as a message for display.
 */
#include "transport/connect/validate.h"

#include "base/text.h"
#include "base/unicode.h"
#include "config/settings.h"

namespace plovik::connect {

// Every text field is trimmed, and the relay list is read again on each call, so a change to the
// endpoints setting shows up in the next configuration.
libp2p::Config Libp2pConfig(const config::ConnSettings& s) {
  libp2p::Config c;
  c.Enabled = config::kLibp2pEnabled;
  c.SignalURL = std::string(TrimUnicodeSpace(s.SignalURL));
  c.Room = std::string(TrimUnicodeSpace(s.Room));
  c.Pin = std::string(TrimUnicodeSpace(s.Pin));
  c.SelfID = std::string(TrimUnicodeSpace(s.SelfID));
  c.RelayAddrs = libp2p::ParseRelayList(config::DefaultRelayList());
  return c;
}

Status ValidateConn(bool listen, const config::ConnSettings& s) {
  const std::string kind = s.TransportKind();
  if (kind == "tcp") {
    // Listening needs no remote address, so a blank Addr is an error only when dialling.
    if (listen || !TrimUnicodeSpace(s.Addr).empty()) return OkStatus();
    return Errorf("请输入远程地址 (host:port)");
  }
  if (kind == "libp2p") {
    // Room and pin are checked here so their messages come before libp2p::Validate's, which then
    // can only report the signal URL because the room is known to be non-blank.
    if (TrimUnicodeSpace(s.Room).empty()) return Errorf("请输入房间 ID");
    if (TrimUnicodeSpace(s.Pin).empty()) return Errorf("请输入密码");
    return libp2p::Validate(Libp2pConfig(s));
  }
  return Errorf("未知传输方式 {}", Quote(kind));
}

}  // namespace plovik::connect
