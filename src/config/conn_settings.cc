/*
 * Reads ConnSettings fields after trimming Unicode blanks, putting tcp or the default listen
 * address in place of blank values, and builds the shell's starting settings from the default
 * transport and signalling URL.
 */
#include "config/conn_settings.h"

#include "base/unicode.h"
#include "config/settings.h"

namespace plovik::config {

std::string ConnSettings::TransportKind() const {
  const std::string_view t = TrimUnicodeSpace(Transport);
  return t.empty() ? "tcp" : std::string(t);
}

std::string ConnSettings::ClientAddr() const {
  return std::string(TrimUnicodeSpace(Addr));
}

std::string ConnSettings::ListenAddr() const {
  const std::string_view a = TrimUnicodeSpace(Addr);
  return a.empty() ? ":9999" : std::string(a);
}

ConnSettings BaseSettings() {
  ConnSettings s;
  s.Transport = std::string(kDefaultTransport);
  s.SignalURL = DefaultSignalURL();
  return s;
}

}  // namespace plovik::config
