// ConnSettings: the connection settings handed by value from the desktop shell to the
// viewer session, the host service and the connection orchestration.
#ifndef PLOVIK_CONFIG_CONN_SETTINGS_H_
#define PLOVIK_CONFIG_CONN_SETTINGS_H_

#include <string>

namespace plovik::config {

struct ConnSettings {
  std::string Transport;  // "libp2p" or "tcp"; blank means "tcp"
  std::string Addr;       // plain TCP: the address to dial (viewer) or listen on (host)
  std::string SignalURL;  // the signalling server's WebSocket URL
  std::string Room;       // the device ID of the room to join
  std::string Pin;        // the 8-digit PIN sent with the room join
  std::string SelfID;     // the own device ID

  // The trimmed `Transport`, or "tcp" when that is empty; letter case unchanged.
  std::string TransportKind() const;
  // The trimmed `Addr` (may be empty).
  std::string ClientAddr() const;
  // The trimmed `Addr`, or ":9999" when that is empty.
  std::string ListenAddr() const;
};

// The shell's starting settings: the default transport and signalling URL, all other
// fields empty.
ConnSettings BaseSettings();

}  // namespace plovik::config

#endif  // PLOVIK_CONFIG_CONN_SETTINGS_H_
