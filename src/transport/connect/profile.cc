/*
 * Builds the local peer profile: fixed system and architecture, the application version, the local
 * time zone name and the machine model. The zone name comes from $TZ and the zoneinfo files
 * through ProcessZoneName and TimezoneName. Their `loads` predicate is passed in, so tests can
 * fake which zones exist. LocalTimezone supplies the real environment, ZoneLoads and the current
 * abbreviation.
 */
#include "transport/connect/profile.h"

#include <time.h>

#include <cstdlib>
#include <fstream>

#include "base/unicode.h"
#include "config/settings.h"

namespace plovik::connect {
namespace {

// Where zone names are looked up, as the usual Unix zoneinfo locations.
constexpr const char* kZoneDirs[] = {"/usr/share/zoneinfo/", "/usr/share/lib/zoneinfo/",
                                     "/usr/lib/locale/TZ/", "/etc/zoneinfo/"};

// Reads at most `limit` bytes. A missing or unreadable file gives "", and a short file is cut to
// what gcount reports as read.
std::string ReadFileText(const std::string& path, size_t limit) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return {};
  std::string s(limit, '\0');
  f.read(s.data(), static_cast<std::streamsize>(limit));
  s.resize(static_cast<size_t>(f.gcount()));
  return s;
}

bool IsZoneFile(const std::string& path) {
  // A zone file is recognised by the TZif magic in its first four bytes, not by its name.
  return ReadFileText(path, 4) == "TZif";
}

bool ZoneLoads(const std::string& name) {
  if (!name.empty() && name.front() == '/') return IsZoneFile(name);
  // Relative names containing ".." are refused, so a lookup cannot climb out of the zone
  // directories.
  if (name.find("..") != std::string::npos) return false;
  for (const char* dir : kZoneDirs) {
    if (IsZoneFile(dir + name)) return true;
  }
  return false;
}

// The name the process's local zone goes by.
std::string ProcessZoneName(const std::optional<std::string>& tz_env,
                            const std::function<bool(const std::string&)>& loads) {
  if (!tz_env) return loads("/etc/localtime") ? "Local" : "UTC";
  std::string tz = *tz_env;
  // A leading ':' is stripped, so ":Europe/Berlin" is tested as "Europe/Berlin".
  if (!tz.empty() && tz.front() == ':') tz.erase(0, 1);
  if (!tz.empty() && tz.front() == '/') {
    if (loads(tz)) return tz == "/etc/localtime" ? "Local" : tz;
  } else if (!tz.empty() && tz != "UTC" && loads(tz)) {
    return tz;
  }
  return "UTC";
}

}  // namespace

std::string TimezoneName(const std::optional<std::string>& tz_env,
                         const std::function<bool(const std::string&)>& loads,
                         std::string_view abbreviation) {
  const std::string name = ProcessZoneName(tz_env, loads);
  // Only "Local" falls through. It is no useful name to send, so the trimmed $TZ or else the
  // abbreviation takes its place.
  if (!name.empty() && name != "Local") return name;
  if (tz_env) {
    const std::string_view t = TrimUnicodeSpace(*tz_env);
    if (!t.empty()) return std::string(t);
  }
  return std::string(abbreviation);
}

std::string LocalTimezone() {
  std::optional<std::string> tz;
  if (const char* v = std::getenv("TZ")) tz = v;
  // tzset makes localtime_r see the current $TZ, since localtime_r itself need not reread it.
  tzset();
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  // tm_zone can be null; it then becomes an empty abbreviation.
  return TimezoneName(tz, ZoneLoads, local.tm_zone ? local.tm_zone : "");
}

std::string ReadModel(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    const std::string text = ReadFileText(p, 4096);
    const std::string_view t = TrimUnicodeSpace(text);
    // Whitespace-only files are skipped and the next path is tried.
    if (!t.empty()) return std::string(t);
  }
  return {};
}

signaling::PeerProfile LocalPeerProfile() {
  return {"linux", "amd64", std::string(config::kAppVersion), LocalTimezone(), ReadModel()};
}

Result<std::string> EncodeLocalPeerProfile() {
  return LocalPeerProfile().EncodeMessage();
}

}  // namespace plovik::connect
