/*
 * Tests the recents operations on small hand-built lists: merging and its order and cap, the merge
 * choices, when sync asks to merge, the three comparisons, splitting off one room, profile
 * updates, tombstones in the store, annotation and PIN sealing. At gives fixed instants, D builds
 * entries with only the fields a test needs, Rooms reduces a list to its room texts and Letters
 * makes many distinct room names.
 */
#include "device/recents.h"

#include <gtest/gtest.h>

#include "device/pinseal.h"
#include "device/store.h"

namespace plovik::device {
namespace {

// Hours and minutes are added to a fixed Unix second in a zone eight hours ahead; comparisons look
// only at the instant.
WallTime At(int hour, int minute = 0) {
  return WallTime::FromUnix(1700000000 + hour * 3600 + minute * 60, 0, 8 * 3600);
}

Device D(std::string room, WallTime t, std::string pin = "", std::string name = "") {
  Device d;
  d.Room = std::move(room);
  d.LastUsed = t;
  d.Pin = std::move(pin);
  d.Name = std::move(name);
  return d;
}

std::vector<std::string> Rooms(const Recents& list) {
  std::vector<std::string> out;
  for (const Device& d : list)
    out.push_back(d.Room);
  return out;
}

// "room" plus two letters from i/26 and i%26, so 0 to 675 give distinct names. Example: 139 is
// 5·26+9, giving "roomfj".
std::string Letters(int i) {
  std::string s = "room";
  s += static_cast<char>('a' + i / 26 % 26);
  s += static_cast<char>('a' + i % 26);
  return s;
}

TEST(MergeRecents, CombinesOneMachineFromBothListsFillingGaps) {
  Device local = D("abcdefghij", At(10), "", "office");
  Device account = D(" ABCDEFGHIJ ", At(10), " 12345678 ");
  const Recents merged = MergeRecents({local}, {account});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].Room, "ABCDEFGHIJ");  // the account entry won: it has the PIN
  EXPECT_EQ(merged[0].Pin, "12345678");
  EXPECT_EQ(merged[0].Name, "office");
  // A later use wins whatever the PINs; on a full tie the local entry is kept.
  EXPECT_EQ(MergeRecents({D("aaaaaaaaaa", At(9), "1")}, {D("AAAAAAAAAA", At(11))})[0].Room,
            "AAAAAAAAAA");
  // A full tie where both entries have PINs: the local one, met first, keeps "1".
  EXPECT_EQ(MergeRecents({D("aaaaaaaaaa", At(9), "1")}, {D("AAAAAAAAAA", At(9), "2")})[0].Pin, "1");
}

TEST(MergeRecents, OrdersNewestFirstThenByRoomKeyAndCapsAtFifty) {
  // The blank room " " is skipped; the three 10:00 entries end in key order aaa, ccc, ddd.
  const Recents local = {D("ccc", At(10)), D("Bbb", At(12)), D("aaa", At(10)), D(" ", At(13))};
  const Recents account = {D("ddd", At(10)), D("eee", At(11))};
  EXPECT_EQ(Rooms(MergeRecents(local, account)),
            (std::vector<std::string>{"Bbb", "eee", "aaa", "ccc", "ddd"}));
  // The same input in another order gives the same list.
  EXPECT_EQ(Rooms(MergeRecents(account, local)), Rooms(MergeRecents(local, account)));

  Recents many, others;
  // 80 distinct rooms at 0:00 to 39:00 and 0:30 to 39:30; the 50 newest are the 25 of each list
  // from 15:00 on.
  for (int i = 0; i < 40; i++) {
    many.push_back(D(Letters(i), At(i)));
    others.push_back(D(Letters(100 + i), At(i, 30)));
  }
  const Recents merged = MergeRecents(many, others);
  ASSERT_EQ(merged.size(), 50u);
  EXPECT_EQ(merged.front().Room, Letters(139));  // 39:30, the newest
  EXPECT_EQ(merged.back().Room, Letters(15));    // 15:00; 14:30 and older are dropped
}

TEST(ApplyMerge, ChoosesAListOrCombinesAndSkipsTombstonesOnlyWhenCombining) {
  const Recents local = {D("aaa", At(1)), D("AAA", At(2))};
  const Recents account = {D("bbb", At(3)), D("gone", At(4))};
  const std::vector<std::string> tombs = {" GONE "};
  EXPECT_EQ(Rooms(ApplyMerge(local, account, kMergeKeepAccount)),
            (std::vector<std::string>{"bbb", "gone"}));
  // Keeping local only caps it, so "aaa" survives as the first entry of that key.
  EXPECT_EQ(Rooms(ApplyMerge(local, account, kMergeKeepLocal)), (std::vector<std::string>{"aaa"}));
  // Combining keeps AAA at 2:00 over aaa at 1:00 and sorts newest first.
  EXPECT_EQ(Rooms(ApplyMerge(local, account, 7)), (std::vector<std::string>{"gone", "bbb", "AAA"}));
  EXPECT_EQ(Rooms(ApplyMergeSkippingDeleted(local, account, kMergeKeepAccount, tombs)),
            (std::vector<std::string>{"bbb", "gone"}));
  // Combining drops "gone", whose key matches the tombstone " GONE ".
  EXPECT_EQ(Rooms(ApplyMergeSkippingDeleted(local, account, kMergeCombine, tombs)),
            (std::vector<std::string>{"bbb", "AAA"}));
}

TEST(SyncNeedsMergePrompt, AsksOnlyWhenTheListsDifferBeyondTombstones) {
  const Recents local = {D("aaa", At(1), "1")};
  struct Case {
    const char* what;
    Recents local, account;
    std::vector<std::string> tombs;
    bool want;
  } cases[] = {
      {"empty local", {}, {D("bbb", At(1))}, {}, false},
      {"local of blank rooms only", {D("  ", At(1))}, {D("bbb", At(1))}, {}, false},
      {"account has another room", local, {D("aaa", At(5), "1"), D("bbb", At(1))}, {}, true},
      {"other room is tombstoned", local, {D("aaa", At(5), "1"), D("BBB", At(1))}, {"bbb"}, false},
      {"same room, other PIN", local, {D("AAA", At(1), "2")}, {}, true},
      {"same room and PIN, other time", local, {D("AAA ", At(9), "1")}, {}, false},
  };
  // The last two cases stay quiet: BBB is removed from the account before comparing, and a
  // differing time is ignored.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SyncNeedsMergePrompt(c.local, c.account, c.tombs), c.want);
  }
}

TEST(RecentsComparisons, TellPinsProfilesAndOrderApart) {
  Device a = D("aaa", At(1), "1", "name");
  Device b = D("bbb", At(2), "2");
  EXPECT_TRUE(RecentsSame({}, {}));
  // Duplicates fold and order and times are ignored, so AAA at 7:00 with PIN "1" matches a.
  EXPECT_TRUE(RecentsSame({a, b}, {b, D("AAA", At(7), "1")}));
  EXPECT_FALSE(RecentsSame({a, b}, {b, D("aaa", At(1), "9")}));
  EXPECT_FALSE(RecentsSame({a}, {a, b}));

  // Names are trimmed before comparing, and PINs are not looked at.
  EXPECT_TRUE(RecentsProfilesSame({a}, {D("AAA", At(1), "", " name ")}));
  EXPECT_FALSE(RecentsProfilesSame({a}, {D("aaa", At(1), "1", "other")}));
  Device walled = a;
  walled.Wall = {1, 2};
  EXPECT_FALSE(RecentsProfilesSame({a}, {walled}));

  // The blank-room entry is dropped before comparing positions.
  EXPECT_TRUE(RecentsOrderAndTimesSame({a, D("", At(5)), b}, {D("AAA", At(1)), b}));
  EXPECT_FALSE(RecentsOrderAndTimesSame({a, b}, {b, a}));
  EXPECT_FALSE(RecentsOrderAndTimesSame({a}, {D("aaa", At(1, 1))}));
  // Instants are compared, not the zone they were written in.
  Device utc = a;
  // The same Unix second written in zone offset 0.
  utc.LastUsed = WallTime::FromUnix(a.LastUsed.unix_seconds(), 0, 0);
  EXPECT_TRUE(RecentsOrderAndTimesSame({a}, {utc}));
}

TEST(SplitRoom, ReturnsTheRestAndTheBestOwnEntry) {
  const Recents list = {D("OWNROOMAAA", At(1), "11111111"), D("bbb", At(2)), D("ownroomaaa", At(3)),
                        D("ccc", At(4))};
  auto [rest, own] = SplitRoom(list, " ownroomaaa ");
  EXPECT_EQ(Rooms(rest), (std::vector<std::string>{"bbb", "ccc"}));
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->Room, "ownroomaaa");  // the newer entry, though it has no PIN
  EXPECT_EQ(own->Pin, "");
  // A blank room splits nothing off and returns the list unchanged.
  auto [all, none] = SplitRoom(list, "  ");
  EXPECT_EQ(all, list);
  EXPECT_FALSE(none.has_value());
  // Only BBB is removed; both entries of the own room stay.
  EXPECT_EQ(Rooms(WithoutRoom(list, "BBB")),
            (std::vector<std::string>{"OWNROOMAAA", "ownroomaaa", "ccc"}));
}

TEST(WithProfile, KeepsOldValuesForBlankOrOversizeInput) {
  Device d = D("aaa", At(1), "1", "old");
  d.OS = "linux";
  d.Wall = {9};
  // Blank name, empty OS and a wallpaper one byte over the limit are all ignored.
  Device same = WithProfile("  ", "", std::vector<uint8_t>(kMaxWallpaperBytes + 1, 7), d);
  EXPECT_EQ(same, d);
  Device next = WithProfile(" new ", " windows ", std::vector<uint8_t>(kMaxWallpaperBytes, 7), d);
  EXPECT_EQ(next.Name, "new");
  EXPECT_EQ(next.OS, "windows");
  EXPECT_EQ(next.Wall.size(), kMaxWallpaperBytes);
  EXPECT_EQ(next.Room, d.Room);
  EXPECT_EQ(next.Pin, d.Pin);
}

TEST(WithoutDeleted, DropsTombstonedRoomsAndKeepsTheRest) {
  const Recents list = {D("aaa", At(1)), D("Bbb", At(2))};
  EXPECT_EQ(WithoutDeleted(list, {}), list);
  // Blank tombstones give no keys, so the list comes back as it was.
  EXPECT_EQ(WithoutDeleted(list, {"", "  "}), list);
  EXPECT_EQ(Rooms(WithoutDeleted(list, {" bBB"})), (std::vector<std::string>{"aaa"}));
  EXPECT_TRUE(WithoutDeleted(list, {"aaa", "bbb"}).empty());
}

TEST(Tombstones, AreKeyedCappedAndNeverHoldTheOwnDevice) {
  AppStore s;
  s.Host.Room = "ownroomaaa";
  // The own room in other case is refused, as is a blank one.
  MarkDeletedRecent(s, "OWNROOMAAA");
  MarkDeletedRecent(s, "   ");
  EXPECT_TRUE(s.DeletedRecents.empty());
  // 51 marks against a cap of 50 push Letters(0) out.
  for (int i = 0; i < 51; i++)
    MarkDeletedRecent(s, Letters(i));
  ASSERT_EQ(s.DeletedRecents.size(), 50u);
  EXPECT_EQ(s.DeletedRecents.front(), Letters(50));
  EXPECT_EQ(s.DeletedRecents.back(), Letters(1));  // the oldest was pushed out
  // Re-marking a present key moves it to the front without growing the list.
  MarkDeletedRecent(s, " " + Letters(10) + " ");   // moves to the front, no repeat
  EXPECT_EQ(s.DeletedRecents.front(), Letters(10));
  EXPECT_EQ(s.DeletedRecents.size(), 50u);

  ClearDeletedRecent(s, Letters(10));
  EXPECT_EQ(s.DeletedRecents.size(), 49u);
  ClearDeletedRecents(s);
  EXPECT_TRUE(s.DeletedRecents.empty());
}

TEST(Tombstones, MarkRemovedAndReconcile) {
  AppStore s;
  s.Host.Room = "ownroomaaa";
  s.Recents = {D("aaa", At(3)), D("bbb", At(2)), D("ccc", At(1))};
  // Only BBB is kept, so aaa and ccc become tombstones, the later visited one first.
  MarkRemovedRecents(s, {D("BBB", At(2))});
  EXPECT_EQ(s.DeletedRecents, (std::vector<std::string>{"ccc", "aaa"}));
  EXPECT_EQ(s.Recents.size(), 3u);  // the caller replaces the list

  s.DeletedRecents = {"AAA", "", "ownroomaaa", "ddd", "ddd", "ccc"};
  ReconcileDeletedRecents(s, {D("ccc", At(1))});
  EXPECT_EQ(s.DeletedRecents, (std::vector<std::string>{"aaa", "ddd"}));
}

TEST(AnnotateRecent, ChangesOnlyWhenTheProfileDiffers) {
  AppStore s;
  Device d = D("aaa", At(1), "1", "box");
  d.OS = "linux";
  s.Recents = {d, D("AAA", At(0))};
  EXPECT_FALSE(AnnotateRecent(s, "aaa", "box", " linux ", {}));
  EXPECT_EQ(s.Recents[0], d);
  EXPECT_FALSE(AnnotateRecent(s, "zzz", "x", "y", {}));
  // " AAA" matches the first entry "aaa"; the blank OS keeps "linux".
  EXPECT_TRUE(AnnotateRecent(s, " AAA", "new box", "", {1, 2, 3}));
  EXPECT_EQ(s.Recents[0].Name, "new box");
  EXPECT_EQ(s.Recents[0].Wall, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(s.Recents[1].Name, "");  // only the first entry of the room
}

TEST(RecentsPins, SealAndOpenWithoutChangingTheInput) {
  const Recents list = {D("aaa", At(1), " 12345678 "), D("bbb", At(2))};
  Result<Recents> sealed = EncryptRecentsPins(list);
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(IsEncryptedPin((*sealed)[0].Pin));
  // An empty PIN stays empty instead of being sealed.
  EXPECT_EQ((*sealed)[1].Pin, "");
  // Sealing works on a copy; the input keeps its padded PIN.
  EXPECT_EQ(list[0].Pin, " 12345678 ");
  const Recents opened = DecryptRecentsPins(*sealed);
  EXPECT_EQ(opened[0].Pin, "12345678");
  EXPECT_EQ(opened[0].Room, "aaa");
  EXPECT_TRUE(EncryptRecentsPins({})->empty());
}

}  // namespace
}  // namespace plovik::device
