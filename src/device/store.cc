#include "device/store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <fmt/format.h>

#include "appdir/appdir.h"
#include "appdir/files.h"
#include "base/unicode.h"
#include "device/pinseal.h"

namespace plovik::device {
namespace {

// True when `s` is sealed but does not open with the current key.
bool Unopenable(std::string_view s) {
  return IsEncryptedPin(s) && DecryptPin(s).empty();
}

bool HasUnopenableValues(const AppStore& s) {
  if (Unopenable(s.Host.Pin) || Unopenable(s.LastRemotePin) || Unopenable(s.Account.Token))
    return true;
  for (const Device& d : s.Recents) {
    if (Unopenable(d.Pin)) return true;
  }
  return false;
}

// A name beside `path` that is not taken yet: "<path>.damaged-<local time>[-N]".
std::string DamagedName(const std::string& path) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  std::string base = path + ".damaged-" + stamp;
  std::string name = base;
  for (int i = 2; ::access(name.c_str(), F_OK) == 0 && i < 1000; i++)
    name = fmt::format("{}-{}", base, i);
  return name;
}

// Keeps the bytes of a store that is about to be given up. A failure means the
// directory cannot be written, so the save that would replace the file fails as well.
void KeepCopy(const std::string& path, std::string_view content) {
  (void)appdir::WriteFileAtomic(DamagedName(path), content, 0600);
}

}  // namespace

AppStore FreshStore() {
  AppStore s;
  s.Host = NewHostSession(true);
  return s;
}

AppStore LoadStore() {
  Result<std::string> path = appdir::StoreFile();
  if (!path) return FreshStore();
  return LoadStoreAt(*path);
}

AppStore LoadStoreAt(const std::string& path) {
  Result<std::string> content = appdir::ReadWholeFile(path);
  if (!content) {
    // A file that exists but cannot be read is moved aside rather than overwritten.
    if (content.error().errno_code() != ENOENT &&
        ::rename(path.c_str(), DamagedName(path).c_str()) != 0)
      return FreshStore();
    AppStore fresh = FreshStore();
    (void)SaveStoreAt(path, fresh);  // a failed write keeps the in-memory store current
    return fresh;
  }
  AppStore s;
  if (!json::Unmarshal(*content, s)) {
    // This run gets a fresh identity; the damaged file stays in place until the next
    // save replaces it, and a copy of it stays for good.
    KeepCopy(path, *content);
    return FreshStore();
  }
  const bool plain = StoreHasPlaintextPins(s);
  const bool unopenable = HasUnopenableValues(s);
  DecryptAppStorePins(s);
  bool changed = false;
  if (!ValidDeviceID(s.Host.Room)) {
    s.Host.Room = NewDeviceID();
    changed = true;
  }
  if (!ValidPin(s.Host.Pin)) {
    s.Host.Pin = RandomPin();
    changed = true;
  }
  // Values sealed with another key are emptied here and would vanish with the next
  // save; the original file is kept so that they can still be recovered.
  if (unopenable) KeepCopy(path, *content);
  if (changed || plain) (void)SaveStoreAt(path, s);
  s.Recents = WithoutRoom(CapRecents(s.Recents), s.Host.Room);
  s.DeletedRecents = PruneDeletedRecents(s.DeletedRecents, s.Recents, s.Host.Room);
  return s;
}

Result<std::string> EncodeStore(const AppStore& store) {
  AppStore c = store;
  c.Host.Room = std::string(TrimUnicodeSpace(c.Host.Room));
  c.Host.Pin = std::string(TrimUnicodeSpace(c.Host.Pin));
  c.LastRemotePin = std::string(TrimUnicodeSpace(c.LastRemotePin));
  if (Status s = EncryptAppStorePins(c); !s) return s.error();
  return json::MarshalIndent(c, "", "  ");
}

Status SaveStore(const AppStore& store) {
  Result<std::string> path = appdir::StoreFile();
  if (!path) return OkStatus();
  return SaveStoreAt(*path, store);
}

Status SaveStoreAt(const std::string& path, const AppStore& store) {
  Result<std::string> text = EncodeStore(store);
  if (!text) return text.error().Wrap("device: save store");
  if (Status s = appdir::MkdirAll(appdir::DirName(path), 0755); !s)
    return s.error().Wrap("device: save store");
  if (Status s = appdir::WriteFileAtomic(path, *text, 0600); !s)
    return s.error().Wrap("device: save store");
  return OkStatus();
}

void AddRecent(AppStore& store, std::string_view room, std::string_view pin) {
  const std::string key = RoomKey(room);
  if (key.empty() || key == RoomKey(store.Host.Room)) return;
  ClearDeletedRecent(store, room);
  Device entry;
  Recents rest;
  for (const Device& d : store.Recents) {
    if (RoomKey(d.Room) == key) {
      entry.Name = d.Name;
      entry.OS = d.OS;
      entry.Wall = d.Wall;
    } else if (rest.size() < kMaxRecents - 1) {
      rest.push_back(d);
    }
  }
  entry.Room = std::string(room);
  entry.Pin = std::string(TrimUnicodeSpace(pin));
  entry.LastUsed = WallTime::Now();
  Recents next;
  next.reserve(rest.size() + 1);
  next.push_back(std::move(entry));
  for (Device& d : rest)
    next.push_back(std::move(d));
  store.Recents = std::move(next);
}

Status EncryptAppStorePins(AppStore& store) {
  for (std::string* v : {&store.Host.Pin, &store.LastRemotePin, &store.Account.Token}) {
    Result<std::string> sealed = EncryptPin(*v);
    if (!sealed) return sealed.error();
    *v = std::move(*sealed);
  }
  Result<Recents> recents = EncryptRecentsPins(store.Recents);
  if (!recents) return recents.error();
  store.Recents = std::move(*recents);
  return OkStatus();
}

void DecryptAppStorePins(AppStore& store) {
  for (std::string* v : {&store.Host.Pin, &store.LastRemotePin, &store.Account.Token})
    *v = DecryptPin(*v);
  store.Recents = DecryptRecentsPins(store.Recents);
}

bool StoreHasPlaintextPins(const AppStore& store) {
  if (ValidPin(store.Host.Pin) || ValidPin(store.LastRemotePin)) return true;
  for (const Device& d : store.Recents) {
    if (ValidPin(d.Pin)) return true;
  }
  return !store.Account.Token.empty() && !IsEncryptedPin(store.Account.Token);
}

}  // namespace plovik::device
