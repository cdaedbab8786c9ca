// Compiled-in settings: the default transport, the server endpoints that the remote
// endpoints file may replace at start-up, the application version, and the encoder and
// bitrate settings of the host. The endpoint values are build settings
// (PLOVIK_SIGNAL_URL, PLOVIK_ACCOUNT_URL, PLOVIK_OFFICIAL_SITE, PLOVIK_RELAY_LIST).
#ifndef PLOVIK_CONFIG_SETTINGS_H_
#define PLOVIK_CONFIG_SETTINGS_H_

#include <string>
#include <string_view>

namespace plovik::config {

inline constexpr std::string_view kDefaultTransport = "libp2p";
inline constexpr bool kLibp2pEnabled = true;
// Compared by the update check and sent in the peer profiles and reports.
inline constexpr std::string_view kAppVersion = "1.6.0";

// Encoder and bitrate settings of the host session (kbit/s unless stated).
inline constexpr int kMaxBitrateKbps = 20000;          // at the reference area; the default bitrate
inline constexpr int kBitrateReferenceArea = 2073600;  // pixels (1920 x 1080)
inline constexpr int kMinBitrateKbps = 5000;
inline constexpr int kRelayMinBitrateKbps = 1000;
inline constexpr int kRelayStartBitrateKbps = 5000;
inline constexpr int kRelayCeilingBaseKbps = 8000;
inline constexpr int kRelayCapKbps = 10000;
inline constexpr int kPunchedPathCeilingKbps = 10000;  // the "DCUtR" and "unknown" paths
inline constexpr int kEncoderCpuUsed = 6;              // the encoder's speed preset
inline constexpr bool kTemporalKeyframes = true;
inline constexpr bool kPreferHardwareEncoders = true;

// The three endpoints that the remote endpoints file can replace.
struct Endpoints {
  std::string signal_url;   // WebSocket URL of the signalling server (ws or wss)
  std::string account_url;  // base URL of the account service (http or https)
  std::string relay_list;   // comma-separated relay multiaddrs ending in /p2p/<peer ID>
};

// The values compiled into this build.
const Endpoints& BuiltinEndpoints();
// The values in force: the built-in ones until `LoadRemoteEndpoints` replaces some.
// Read by any thread; written only at start-up, before other tasks start.
Endpoints CurrentEndpoints();
void SetEndpoints(const Endpoints& e);

std::string DefaultSignalURL();
std::string DefaultAccountURL();
std::string DefaultRelayList();
// The https URL of the product's web site.
std::string OfficialSite();

}  // namespace plovik::config

#endif  // PLOVIK_CONFIG_SETTINGS_H_
