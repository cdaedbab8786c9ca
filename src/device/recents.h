// The recents list: remote machines the user connected to, newest first, as kept in the
// store and in the account service. Pure list operations for merging, comparing and
// pruning, in a fully deterministic way, plus sealing of the PINs in a list.
// Lists are never changed in place; every operation returns a new list.
#ifndef PLOVIK_DEVICE_RECENTS_H_
#define PLOVIK_DEVICE_RECENTS_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/json.h"
#include "base/result.h"
#include "base/walltime.h"

namespace plovik::device {

// One recent. In memory the PIN is plain; stored and uploaded lists seal it.
struct Device {
  std::string Room;  // the remote device ID as entered
  std::string Pin;
  WallTime LastUsed;  // the zero time when never set
  std::string Name;   // from the host's profile
  std::string OS;
  std::vector<uint8_t> Wall;  // encoded wallpaper thumbnail

  bool operator==(const Device&) const = default;
};
constexpr auto JsonFields(json::Tag<Device>) {
  return json::Fields(json::Field("room", &Device::Room),
                      json::Field("pin", &Device::Pin, json::kOmitEmpty),
                      json::Field("last_used", &Device::LastUsed),
                      json::Field("name", &Device::Name, json::kOmitEmpty),
                      json::Field("os", &Device::OS, json::kOmitEmpty),
                      json::Field("wall", &Device::Wall, json::kOmitEmpty));
}

using Recents = std::vector<Device>;

inline constexpr size_t kMaxRecents = 50;
inline constexpr size_t kMaxTombstones = 50;
inline constexpr size_t kMaxWallpaperBytes = 32768;

// Choice between the local and the account list during sync.
enum MergeChoice : int { kMergeCombine = 0, kMergeKeepAccount = 1, kMergeKeepLocal = 2 };

// True when `a` should replace `b` as the entry of one machine: `a` was used later, or
// at the same instant `a` has a PIN and `b` has none. On a full tie `b` (met first) wins.
bool RecentsPrefer(const Device& a, const Device& b);

// `p` with its empty name, OS, wallpaper and PIN taken from `o`; room and time stay p's.
Device FillDeviceGaps(Device p, const Device& o);

// The best entry per room key over `lists` in order (room and PIN trimmed, gaps filled
// from the entries it beat). Entries with an empty key are skipped.
std::map<std::string, Device> BestByRoom(std::initializer_list<const Recents*> lists);

// The first entry per non-empty room key, room and PIN trimmed, at most 50.
Recents CapRecents(const Recents& list);

// Both lists combined: best entry per machine (local wins full ties), newest first,
// equal instants in byte order of their room keys, at most 50.
Recents MergeRecents(const Recents& local, const Recents& account);
// `kMergeKeepAccount`: the capped account list; `kMergeKeepLocal`: the capped local
// list; any other value: `MergeRecents`.
Recents ApplyMerge(const Recents& local, const Recents& account, int choice);
// As `ApplyMerge`, but combining (choice 0) leaves out the tombstoned rooms.
Recents ApplyMergeSkippingDeleted(const Recents& local, const Recents& account, int choice,
                                  const std::vector<std::string>& tombstones);
// False when `local` has no entry with a room; else true when `local` and `account`
// without its tombstoned rooms are not `RecentsSame`.
bool SyncNeedsMergePrompt(const Recents& local, const Recents& account,
                          const std::vector<std::string>& tombstones);

// Same machines with the same PINs (duplicates merged; order, times, profiles ignored).
bool RecentsSame(const Recents& a, const Recents& b);
// Same machines with equal trimmed names and OS texts and byte-equal wallpapers.
bool RecentsProfilesSame(const Recents& a, const Recents& b);
// Without entries of empty key: same length, and per position the same room key and
// the same `LastUsed` instant.
bool RecentsOrderAndTimesSame(const Recents& a, const Recents& b);

// `list` without the entries whose room key is among the `tombstones`' keys.
Recents WithoutDeleted(const Recents& list, const std::vector<std::string>& tombstones);
// The entries of another machine than `room` (in order), and a copy of the best entry
// of `room` itself (first match, replaced by a later one only when preferred).
std::pair<Recents, std::optional<Device>> SplitRoom(const Recents& list, std::string_view room);
Recents WithoutRoom(const Recents& list, std::string_view room);
// A copy of `d` with the trimmed `name` and `os` when not blank, and `wall` when it
// holds 1 to 32768 bytes; other fields as they were.
Device WithProfile(std::string_view name, std::string_view os, const std::vector<uint8_t>& wall,
                   const Device& d);

// The tombstones re-keyed without empty keys, the own device's key, rooms of `list`
// and repeats; at most 50.
std::vector<std::string> PruneDeletedRecents(const std::vector<std::string>& tombstones,
                                             const Recents& list, std::string_view own_room);

// A copy of `list` with every PIN sealed, or opened. An empty input gives an empty
// list. Sealing fails ("device: seal pin: ...") rather than leave a PIN in the clear;
// a PIN that does not open becomes empty.
Result<Recents> EncryptRecentsPins(const Recents& list);
Recents DecryptRecentsPins(const Recents& list);

}  // namespace plovik::device

#endif  // PLOVIK_DEVICE_RECENTS_H_
