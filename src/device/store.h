// The persisted application store, "store.json" in the user's configuration
// directory: the own identity, the connect card's last inputs, the recents with their
// tombstones, the signed-in account and the launch-at-login switch. PINs and the
// account token are sealed in the file and plain in memory. Saving replaces the file
// atomically (mode 0600), and a file that cannot be used is kept aside, never lost.
#ifndef PLOVIK_DEVICE_STORE_H_
#define PLOVIK_DEVICE_STORE_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "base/result.h"
#include "device/identity.h"
#include "device/recents.h"

namespace plovik::device {

// The signed-in account; both empty when signed out.
struct AccountSession {
  std::string Email;
  std::string Token;  // the account service's bearer token
};
constexpr auto JsonFields(json::Tag<AccountSession>) {
  return json::Fields(json::Field("email", &AccountSession::Email, json::kOmitEmpty),
                      json::Field("token", &AccountSession::Token, json::kOmitEmpty));
}

struct AppStore {
  UserSession Host;
  std::string LastRemoteRoom;
  std::string LastRemotePin;
  std::vector<Device> Recents;
  std::vector<std::string> DeletedRecents;  // tombstones: room keys, newest first
  AccountSession Account;
  bool LaunchAtLogin = false;
};
constexpr auto JsonFields(json::Tag<AppStore>) {
  return json::Fields(json::Field("host", &AppStore::Host),
                      json::Field("last_remote_room", &AppStore::LastRemoteRoom),
                      json::Field("last_remote_pin", &AppStore::LastRemotePin, json::kOmitEmpty),
                      json::Field("recents", &AppStore::Recents),
                      json::Field("deleted_recents", &AppStore::DeletedRecents, json::kOmitEmpty),
                      json::Field("account", &AppStore::Account),
                      json::Field("launch_at_login", &AppStore::LaunchAtLogin, json::kOmitEmpty));
}

// Loads the store from `appdir::StoreFile()`; never fails. Without a configuration
// directory: a fresh identity, never saved. A missing file: a fresh identity, saved at
// once. A file that cannot be read or decoded: a fresh identity for this run, and the
// file is copied aside first (see `LoadStoreAt`). A store whose own ID or PIN is
// invalid or does not open gets new ones and is saved; so is one with a plain PIN or
// token. The recents are cleaned in memory (capped, own ID dropped, tombstones pruned).
// Called once at start-up, before the UI task starts.
AppStore LoadStore();
// `LoadStore` for the file at `path`. A file that exists but cannot be read or
// decoded, or whose sealed values do not open (another build's key, damage), is first
// kept as "<path>.damaged-<YYYYMMDD-HHMMSS>" (mode 0600) so that no stored data is lost
// when the next save replaces it.
AppStore LoadStoreAt(const std::string& path);

// Writes `store` to `appdir::StoreFile()`; nothing without a configuration directory.
// The caller's record is left unchanged. The file is written as two-space indented
// JSON with every PIN and the token sealed, through a temporary file in the same
// directory that replaces the old one only once it is complete on disk; the directory
// is created (0755, with parents) first. Errors: "device: save store: <cause>"; the
// old file then stays as it was.
Status SaveStore(const AppStore& store);
Status SaveStoreAt(const std::string& path, const AppStore& store);

// The file text `SaveStore` writes for `store` (sealed, indented, no final newline).
Result<std::string> EncodeStore(const AppStore& store);

// A new store: a new device ID and PIN, everything else empty.
AppStore FreshStore();

// Puts `room` at the front of the recents with the trimmed `pin` and the time now,
// keeping the name, OS and wallpaper of its last existing entry; at most 50 remain.
// Nothing for a blank room or the own device ID. Removes the room's tombstone. The
// caller saves.
void AddRecent(AppStore& store, std::string_view room, std::string_view pin);

// Replaces the profile of the first recent of `room` (see `WithProfile`); true when
// the stored entry changed (the caller saves).
bool AnnotateRecent(AppStore& store, std::string_view room, std::string_view name,
                    std::string_view os, const std::vector<uint8_t>& wall);
// Adds the key of `room` at the front of the tombstones (not for a blank room or the
// own device ID), at most 50.
void MarkDeletedRecent(AppStore& store, std::string_view room);
// Removes the tombstone of `room`.
void ClearDeletedRecent(AppStore& store, std::string_view room);
// Tombstones every room of the store's current recents that `next` lacks, in list
// order; the recents themselves are not changed.
void MarkRemovedRecents(AppStore& store, const Recents& next);
void ClearDeletedRecents(AppStore& store);
// Prunes the tombstones against `list` and the own device ID.
void ReconcileDeletedRecents(AppStore& store, const Recents& list);

// Seals (or opens) the host PIN, the last remote PIN, every recent's PIN and the
// account token in place. Sealing stops at the first failure and returns it.
Status EncryptAppStorePins(AppStore& store);
void DecryptAppStorePins(AppStore& store);
// True when any PIN is a valid plain PIN, or the token is neither empty nor sealed.
bool StoreHasPlaintextPins(const AppStore& store);

}  // namespace plovik::device

#endif  // PLOVIK_DEVICE_STORE_H_
