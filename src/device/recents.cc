/*
 * Merges, compares and prunes lists of recent machines, matching entries by RoomKey of their Room
 * and ignoring every entry whose key is empty. BestByRoom is the core: it keeps one entry per key
 * using RecentsPrefer and fills that entry's gaps from the losers with FillDeviceGaps, and
 * RecentsIndex, MergeRecents and RecentsProfilesSame are built on it. Tombstones are room keys
 * kept newest first in AppStore::DeletedRecents, at most kMaxTombstones and never the host's own
 * room. The store operations at the end change an AppStore in place; all other functions return
 * new values.
 */
#include "device/recents.h"

#include <algorithm>
#include <set>

#include "base/unicode.h"
#include "device/identity.h"
#include "device/pinseal.h"
#include "device/store.h"

namespace plovik::device {
namespace {

std::string Trimmed(std::string_view s) {
  return std::string(TrimUnicodeSpace(s));
}

bool Blank(std::string_view s) {
  return TrimUnicodeSpace(s).empty();
}

// Room key to PIN of the best entry per machine.
std::map<std::string, std::string> RecentsIndex(const Recents& list) {
  // BestByRoom trims PINs, so " 1 " and "1" give the same index value.
  std::map<std::string, std::string> index;
  for (auto& [key, d] : BestByRoom({&list}))
    index.emplace(key, d.Pin);
  return index;
}

// Blank tombstones give no key and are dropped; the set folds repeats and case variants.
std::set<std::string> TombstoneKeys(const std::vector<std::string>& tombstones) {
  std::set<std::string> keys;
  for (const std::string& t : tombstones) {
    if (std::string k = RoomKey(t); !k.empty()) keys.insert(std::move(k));
  }
  return keys;
}

}  // namespace

// Only a strictly later time wins outright; at the same instant a PIN beats no PIN, and when both
// or neither have one the result is false, so the entry already held stays. Example: 9:00 with PIN
// "1" against 11:00 without a PIN loses.
bool RecentsPrefer(const Device& a, const Device& b) {
  if (a.LastUsed.After(b.LastUsed)) return true;
  if (b.LastUsed.After(a.LastUsed)) return false;
  return !a.Pin.empty() && b.Pin.empty();
}

// Name and OS count as missing when only whitespace; the PIN is checked with empty() because
// BestByRoom has trimmed it already.
Device FillDeviceGaps(Device p, const Device& o) {
  if (Blank(p.Name)) p.Name = o.Name;
  if (Blank(p.OS)) p.OS = o.OS;
  if (p.Wall.empty() && !o.Wall.empty()) p.Wall = o.Wall;
  if (p.Pin.empty()) p.Pin = o.Pin;
  return p;
}

// Lists are read in the given order, and an entry met first survives a full tie, so passing local
// before account makes local win. Example: "abcdefghij" at 10:00 without PIN, named office,
// against " ABCDEFGHIJ " at 10:00 with " 12345678 ": the second is preferred, giving room
// "ABCDEFGHIJ", PIN "12345678" and name "office".
std::map<std::string, Device> BestByRoom(std::initializer_list<const Recents*> lists) {
  std::map<std::string, Device> best;
  for (const Recents* list : lists) {
    for (const Device& d : *list) {
      std::string key = RoomKey(d.Room);
      if (key.empty()) continue;
      Device cand = d;
      cand.Room = Trimmed(d.Room);
      // Trimming first makes a whitespace-only PIN count as none in RecentsPrefer.
      cand.Pin = Trimmed(d.Pin);
      auto it = best.find(key);
      if (it == best.end()) {
        best.emplace(std::move(key), std::move(cand));
      } else if (RecentsPrefer(cand, it->second)) {
        // The winner keeps its own room text and time and only takes the missing fields from the
        // loser.
        it->second = FillDeviceGaps(std::move(cand), it->second);
      } else {
        it->second = FillDeviceGaps(std::move(it->second), cand);
      }
    }
  }
  return best;
}

// List order decides here, not RecentsPrefer: the first entry per key is kept and later ones are
// dropped; blank-key entries do not count toward the cap of 50.
Recents CapRecents(const Recents& list) {
  Recents out;
  std::set<std::string> seen;
  for (const Device& d : list) {
    if (out.size() == kMaxRecents) break;
    std::string key = RoomKey(d.Room);
    if (key.empty() || !seen.insert(std::move(key)).second) continue;
    Device kept = d;
    kept.Room = Trimmed(d.Room);
    kept.Pin = Trimmed(d.Pin);
    out.push_back(std::move(kept));
  }
  return out;
}

Recents MergeRecents(const Recents& local, const Recents& account) {
  std::vector<std::pair<std::string, Device>> entries;
  for (auto& [key, d] : BestByRoom({&local, &account}))
    entries.emplace_back(key, std::move(d));
  // Keys from the map are unique, so this order is total and the result does not depend on which
  // list came first. Example: Bbb 12:00, eee 11:00, then aaa, ccc, ddd at 10:00 by key.
  std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) {
    if (!x.second.LastUsed.Equal(y.second.LastUsed))
      return x.second.LastUsed.After(y.second.LastUsed);
    return x.first < y.first;
  });
  Recents sorted;
  sorted.reserve(entries.size());
  for (auto& e : entries)
    sorted.push_back(std::move(e.second));
  // Keys are already unique here, so CapRecents only cuts the list to 50.
  return CapRecents(sorted);
}

// The keep choices are capped but not merged, so duplicates within that one list resolve to their
// first entry; any value other than 1 or 2, such as 7, combines.
Recents ApplyMerge(const Recents& local, const Recents& account, int choice) {
  switch (choice) {
    case kMergeKeepAccount:
      return CapRecents(account);
    case kMergeKeepLocal:
      return CapRecents(local);
    default:
      return MergeRecents(local, account);
  }
}

Recents ApplyMergeSkippingDeleted(const Recents& local, const Recents& account, int choice,
                                  const std::vector<std::string>& tombstones) {
  // Tombstones apply only when combining; a kept account list comes back with its tombstoned
  // rooms.
  if (choice != kMergeCombine) return ApplyMerge(local, account, choice);
  return WithoutDeleted(MergeRecents(local, account), tombstones);
}

bool SyncNeedsMergePrompt(const Recents& local, const Recents& account,
                          const std::vector<std::string>& tombstones) {
  // A local list of blank rooms only counts as empty and never prompts.
  const bool any = std::any_of(local.begin(), local.end(),
                               [](const Device& d) { return !RoomKey(d.Room).empty(); });
  if (!any) return false;
  // Tombstones are removed from the account side only, and RecentsSame ignores times, so the same
  // room and PIN at another time does not prompt.
  return !RecentsSame(local, WithoutDeleted(account, tombstones));
}

bool RecentsSame(const Recents& a, const Recents& b) {
  return RecentsIndex(a) == RecentsIndex(b);
}

bool RecentsProfilesSame(const Recents& a, const Recents& b) {
  // Only name, OS and wallpaper of the best entries are compared; PINs and times are not.
  const std::map<std::string, Device> ma = BestByRoom({&a}), mb = BestByRoom({&b});
  if (ma.size() != mb.size()) return false;
  for (const auto& [key, da] : ma) {
    auto it = mb.find(key);
    if (it == mb.end()) return false;
    const Device& db = it->second;
    if (TrimUnicodeSpace(da.Name) != TrimUnicodeSpace(db.Name) ||
        TrimUnicodeSpace(da.OS) != TrimUnicodeSpace(db.OS) || da.Wall != db.Wall)
      return false;
  }
  return true;
}

// Order matters and repeats are not folded; blank-key entries are dropped first, so {a, blank, b}
// matches {a, b}.
bool RecentsOrderAndTimesSame(const Recents& a, const Recents& b) {
  auto keyed = [](const Recents& list) {
    std::vector<std::pair<std::string, WallTime>> out;
    for (const Device& d : list) {
      if (std::string k = RoomKey(d.Room); !k.empty()) out.emplace_back(std::move(k), d.LastUsed);
    }
    return out;
  };
  const auto ka = keyed(a), kb = keyed(b);
  if (ka.size() != kb.size()) return false;
  for (size_t i = 0; i < ka.size(); i++) {
    if (ka[i].first != kb[i].first || !ka[i].second.Equal(kb[i].second)) return false;
  }
  return true;
}

Recents WithoutDeleted(const Recents& list, const std::vector<std::string>& tombstones) {
  // With nothing to remove the list comes back unchanged.
  if (list.empty() || tombstones.empty()) return list;
  const std::set<std::string> gone = TombstoneKeys(tombstones);
  if (gone.empty()) return list;
  Recents out;
  for (const Device& d : list) {
    // Blank-key entries are kept, because the tombstone set never holds an empty key.
    if (!gone.contains(RoomKey(d.Room))) out.push_back(d);
  }
  return out;
}

std::pair<Recents, std::optional<Device>> SplitRoom(const Recents& list, std::string_view room) {
  const std::string key = RoomKey(room);
  // A blank room matches nothing: the whole list and no own entry.
  if (key.empty()) return {list, std::nullopt};
  Recents rest;
  std::optional<Device> own;
  for (const Device& d : list) {
    if (RoomKey(d.Room) != key) {
      rest.push_back(d);
    } else if (!own || RecentsPrefer(d, *own)) {
      own = d;
    }
  }
  return {std::move(rest), std::move(own)};
}

Recents WithoutRoom(const Recents& list, std::string_view room) {
  return SplitRoom(list, room).first;
}

Device WithProfile(std::string_view name, std::string_view os, const std::vector<uint8_t>& wall,
                   const Device& d) {
  Device out = d;
  if (!Blank(name)) out.Name = Trimmed(name);
  if (!Blank(os)) out.OS = Trimmed(os);
  // Wallpapers are taken only with 1 to kMaxWallpaperBytes bytes; 32769 bytes leave the old one in
  // place.
  if (!wall.empty() && wall.size() <= kMaxWallpaperBytes) out.Wall = wall;
  return out;
}

// The cap of 50 counts kept tombstones only. Example: {"AAA", "", "ownroomaaa", "ddd", "ddd",
// "ccc"} with own room "ownroomaaa" and a list holding ccc gives {"aaa", "ddd"}.
std::vector<std::string> PruneDeletedRecents(const std::vector<std::string>& tombstones,
                                             const Recents& list, std::string_view own_room) {
  const std::map<std::string, std::string> index = RecentsIndex(list);
  const std::string own = RoomKey(own_room);
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& t : tombstones) {
    if (out.size() == kMaxTombstones) break;
    std::string key = RoomKey(t);
    if (key.empty() || key == own || index.contains(key) || !seen.insert(key).second) continue;
    out.push_back(std::move(key));
  }
  return out;
}

Result<Recents> EncryptRecentsPins(const Recents& list) {
  Recents out = list;
  for (Device& d : out) {
    Result<std::string> sealed = EncryptPin(d.Pin);
    // One failed seal fails the whole list, so no partly sealed copy is returned.
    if (!sealed) return sealed.error();
    d.Pin = std::move(*sealed);
  }
  return out;
}

Recents DecryptRecentsPins(const Recents& list) {
  Recents out = list;
  for (Device& d : out)
    d.Pin = DecryptPin(d.Pin);
  return out;
}

// Store operations on the recents and their tombstones.

bool AnnotateRecent(AppStore& store, std::string_view room, std::string_view name,
                    std::string_view os, const std::vector<uint8_t>& wall) {
  const std::string key = RoomKey(room);
  if (key.empty()) return false;
  // Only the first entry with the key is updated; later duplicates keep their profile.
  for (Device& d : store.Recents) {
    if (RoomKey(d.Room) != key) continue;
    Device next = WithProfile(name, os, wall, d);
    // Compared after WithProfile has trimmed, so " linux " against "linux" reports no change.
    if (next.Name == d.Name && next.OS == d.OS && next.Wall == d.Wall) return false;
    d = std::move(next);
    return true;
  }
  return false;
}

// The key goes to the front; older tombstones are re-keyed, blank ones and an earlier copy of this
// key are dropped, and the list stops at 50, so the oldest falls off. The host's own room is never
// tombstoned.
void MarkDeletedRecent(AppStore& store, std::string_view room) {
  std::string key = RoomKey(room);
  if (key.empty() || key == RoomKey(store.Host.Room)) return;
  std::vector<std::string> next{key};
  for (const std::string& t : store.DeletedRecents) {
    if (next.size() == kMaxTombstones) break;
    std::string k = RoomKey(t);
    if (!k.empty() && k != key) next.push_back(std::move(k));
  }
  store.DeletedRecents = std::move(next);
}

// Removes every copy of the key, re-keys the rest and drops blank tombstones.
void ClearDeletedRecent(AppStore& store, std::string_view room) {
  const std::string key = RoomKey(room);
  if (key.empty() || store.DeletedRecents.empty()) return;
  std::vector<std::string> next;
  for (const std::string& t : store.DeletedRecents) {
    std::string k = RoomKey(t);
    if (!k.empty() && k != key) next.push_back(std::move(k));
  }
  store.DeletedRecents = std::move(next);
}

void MarkRemovedRecents(AppStore& store, const Recents& next) {
  std::set<std::string> kept;
  for (const Device& d : next)
    kept.insert(RoomKey(d.Room));
  const Recents current = store.Recents;
  // Each removed room is pushed to the front, so the last one visited ends first: with aaa, bbb,
  // ccc and only bbb kept, the tombstones become ccc, aaa. The store's recents themselves are not
  // replaced.
  for (const Device& d : current) {
    const std::string key = RoomKey(d.Room);
    if (!key.empty() && !kept.contains(key)) MarkDeletedRecent(store, d.Room);
  }
}

void ClearDeletedRecents(AppStore& store) {
  store.DeletedRecents.clear();
}

void ReconcileDeletedRecents(AppStore& store, const Recents& list) {
  // The host's own room is passed as the room that may never be tombstoned.
  store.DeletedRecents = PruneDeletedRecents(store.DeletedRecents, list, store.Host.Room);
}

}  // namespace plovik::device
