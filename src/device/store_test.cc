/*
 * Tests the store's load and save rules against real files in a temporary directory: the first
 * start, member order and omission in the encoding, sealing on save, and plain, foreign-sealed,
 * damaged and unreadable files. It also covers cleaning the recents in memory, the case with no
 * configuration directory, and the recents and plaintext helpers. Each case makes its own
 * `TempDir`, so files one case leaves behind, such as kept damaged copies, never reach another.
 */
#include "device/store.h"

#include <dirent.h>
#include <sys/stat.h>

#include <regex>

#include <gtest/gtest.h>

#include "appdir/files.h"
#include "base/testing/temp_dir.h"
#include "device/pinseal.h"

// Designated initializers below name only the members a case is about.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace plovik::device {
namespace {

using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

// Permission bits of `path`, with the file-type bits masked off so the result compares directly
// with 0600 or 0755; a failing stat is reported and leaves the zeroed mode.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The names in `dir` that begin with `prefix`.
std::vector<std::string> Entries(const std::string& dir, std::string_view prefix) {
  // A directory that cannot be opened gives an empty list because the loop never runs; `substr`
  // clamps names shorter than the prefix.
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  while (d != nullptr) {
    struct dirent* e = ::readdir(d);
    if (e == nullptr) break;
    if (std::string_view(e->d_name).substr(0, prefix.size()) == prefix) out.push_back(e->d_name);
  }
  if (d != nullptr) ::closedir(d);
  return out;
}

std::string Sealed(std::string_view pin) {
  Result<std::string> s = EncryptPin(pin);
  EXPECT_TRUE(s);
  return *s;
}

// A PIN in the sealed form but sealed under a key other than the one `EncryptPin` uses, with a
// fixed nonce filler, so it does not open on load.
std::string SealedWithOtherKey(std::string_view pin) {
  SealKey other{};
  other[0] = 0x5a;
  return *SealWith(other, pin, [](std::span<uint8_t> n) -> Status {
    std::fill(n.begin(), n.end(), uint8_t{7});
    return OkStatus();
  });
}

// A minimal store file whose own ID is "ownroomaaa"; doubled braces are `fmt` escapes for literal
// ones, and `recents` is pasted in as raw JSON.
std::string StoreText(std::string_view host_pin, std::string_view recents) {
  return fmt::format(R"({{"host":{{"room":"ownroomaaa","pin":"{}"}},"recents":{}}})", host_pin,
                     recents);
}

TEST(LoadStore, FirstStartWritesTheMinimalStore) {
  TempDir dir;
  // A fixed umask makes the created directories come out as exactly 0755; the store file is
  // expected at 0600 whatever the umask.
  const mode_t old_umask = ::umask(022);
  const std::string path = dir.Join("cfg/plovik/store.json");
  const AppStore s = LoadStoreAt(path);
  ::umask(old_umask);
  EXPECT_TRUE(ValidDeviceID(s.Host.Room));
  EXPECT_TRUE(ValidPin(s.Host.Pin));
  const std::string text = *ReadFile(path);
  // Empty recents encode as null, and `account` as `{}` because both its members are omit-empty;
  // the other omit-empty members do not appear, and the host PIN appears only sealed.
  const std::regex want(
      "\\{\n  \"host\": \\{\n    \"room\": \"" + s.Host.Room +
      "\",\n    \"pin\": \"plv1:[A-Za-z0-9+/]{48}\"\n  \\},\n  \"last_remote_room\": \"\",\n"
      "  \"recents\": null,\n  \"account\": \\{\\}\n\\}");
  EXPECT_TRUE(std::regex_match(text, want)) << text;
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ModeOf(dir.Join("cfg/plovik")), 0755u);
  EXPECT_EQ(ModeOf(dir.Join("cfg")), 0755u);
  // The next start reads the same identity back and writes nothing.
  const std::string before = text;
  // An existing valid sealed store is read without being rewritten, so the text stays byte for
  // byte the same.
  const AppStore again = LoadStoreAt(path);
  EXPECT_EQ(again.Host.Room, s.Host.Room);
  EXPECT_EQ(again.Host.Pin, s.Host.Pin);
  EXPECT_EQ(*ReadFile(path), before);
}

TEST(EncodeStore, WritesMembersInOrderWithTheirOmitRules) {
  AppStore s;
  s.Host.Room = " ownroomaaa ";
  s.LastRemoteRoom = " <a&b> ";
  Device d;
  d.Room = "remoteaaaa";
  d.LastUsed = WallTime::FromUnix(1700000000, 120000000, 8 * 3600);
  d.Name = "box\u2028";
  d.Wall = {0xff, 0x00, 0x10};
  s.Recents = {d, Device{.Room = "zz"}};
  s.DeletedRecents = {"gonegoneaa"};
  s.Account.Email = "a@b.cn";
  s.LaunchAtLogin = true;
  // Members appear in declaration order; the host room is trimmed while the last remote room keeps
  // its spaces; `<`, `&`, `>` and U+2028 are escaped; the empty host PIN is omitted; the time
  // keeps its offset and drops trailing zeros; the zero time prints as year one UTC.
  EXPECT_EQ(*EncodeStore(s), R"({
  "host": {
    "room": "ownroomaaa"
  },
  "last_remote_room": " \u003ca\u0026b\u003e ",
  "recents": [
    {
      "room": "remoteaaaa",
      "last_used": "2023-11-15T06:13:20.12+08:00",
      "name": "box\u2028",
      "wall": "/wAQ"
    },
    {
      "room": "zz",
      "last_used": "0001-01-01T00:00:00Z"
    }
  ],
  "deleted_recents": [
    "gonegoneaa"
  ],
  "account": {
    "email": "a@b.cn"
  },
  "launch_at_login": true
})");
  s.LaunchAtLogin = false;
  s.DeletedRecents.clear();
  s.Recents.clear();
  s.Account = {};
  EXPECT_EQ(*EncodeStore(s), R"({
  "host": {
    "room": "ownroomaaa"
  },
  "last_remote_room": " \u003ca\u0026b\u003e ",
  "recents": null,
  "account": {}
})");
}

TEST(SaveStore, SealsEveryPinAndTheTokenAndLeavesTheRecordPlain) {
  TempDir dir;
  const std::string path = dir.Join("store.json");
  // An existing file with mode 0644 shows that the save replaces it and ends at 0600.
  ASSERT_TRUE(WriteFile(path, "old"));
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  AppStore s = FreshStore();
  s.LastRemotePin = " 87654321 ";
  s.Recents = {Device{.Room = "remoteaaaa", .Pin = "11112222"}};
  s.Account = {"a@b.cn", "secret-token"};
  // The copy shows that `SaveStoreAt` seals without touching the caller's plain values, including
  // the untrimmed last remote PIN.
  const AppStore copy = s;
  ASSERT_TRUE(SaveStoreAt(path, s));
  EXPECT_EQ(s.LastRemotePin, copy.LastRemotePin);
  EXPECT_EQ(s.Account.Token, "secret-token");
  EXPECT_EQ(ModeOf(path), 0600u);  // also for a file that existed with another mode
  const std::string text = *ReadFile(path);
  for (std::string_view plain : {std::string_view(s.Host.Pin), std::string_view("87654321"),
                                 std::string_view("11112222"), std::string_view("secret-token")})
    EXPECT_EQ(text.find(plain), std::string::npos) << plain;
  AppStore back;
  ASSERT_TRUE(json::Unmarshal(text, back));
  EXPECT_FALSE(StoreHasPlaintextPins(back));
  // Loading opens every sealed value again and trims the last remote PIN.
  const AppStore loaded = LoadStoreAt(path);
  EXPECT_EQ(loaded.Host.Pin, s.Host.Pin);
  EXPECT_EQ(loaded.LastRemotePin, "87654321");
  EXPECT_EQ(loaded.Recents.at(0).Pin, "11112222");
  EXPECT_EQ(loaded.Account.Token, "secret-token");
  // Temporary files are expected to start with "store.json.", so any leftover would be listed
  // here.
  EXPECT_EQ(Entries(dir.path(), "store.json.").size(), 0u);  // no temporary file left
}

TEST(SaveStore, ReportsAnUnusableDirectory) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.Join("file"), ""));
  // A regular file stands where a parent directory must be created, so making the directory fails.
  Status s = SaveStoreAt(dir.Join("file/plovik/store.json"), FreshStore());
  ASSERT_FALSE(s);
  // `rfind` from position 0 tests that the message starts with the prefix.
  EXPECT_EQ(s.error().message().rfind("device: save store: mkdir ", 0), 0u) << s.error().message();
}

TEST(LoadStore, RewritesPlainValuesSealedKeepingThem) {
  TempDir dir;
  const std::string path = dir.Join("store.json");
  // Member names in other case ("HOST", "Room") still match, the host PIN has a leading space and
  // the token is plain; loading trims and keeps them and saves the file sealed at once.
  ASSERT_TRUE(WriteFile(path, R"({"HOST":{"Room":"ownroomaaa","pin":" 12345678"},)"
                              R"("account":{"email":"a@b.cn","token":"tok"}})"));
  const AppStore s = LoadStoreAt(path);
  EXPECT_EQ(s.Host.Room, "ownroomaaa");
  EXPECT_EQ(s.Host.Pin, "12345678");
  EXPECT_EQ(s.Account.Token, "tok");
  const std::string text = *ReadFile(path);
  EXPECT_EQ(text.find("12345678"), std::string::npos);
  // The quoted value is searched for, so letters that happen to occur inside sealed text do not
  // count.
  EXPECT_EQ(text.find("\"tok\""), std::string::npos);
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(LoadStoreAt(path).Host.Pin, "12345678");
}

TEST(LoadStore, ReplacesAForeignHostPinAndKeepsTheOriginalFile) {
  TempDir dir;
  const std::string path = dir.Join("store.json");
  const std::string original = StoreText(
      SealedWithOtherKey("12345678"),
      fmt::format(R"([{{"room":"remoteaaaa","pin":"{}","name":"box"}}])", SealedWithOtherKey("1")));
  ASSERT_TRUE(WriteFile(path, original));
  const AppStore s = LoadStoreAt(path);
  EXPECT_EQ(s.Host.Room, "ownroomaaa");
  EXPECT_TRUE(ValidPin(s.Host.Pin));
  ASSERT_EQ(s.Recents.size(), 1u);
  // A recent's PIN that does not open is dropped, but the entry and its profile stay.
  EXPECT_EQ(s.Recents[0].Pin, "");  // the recent keeps its entry without a PIN
  EXPECT_EQ(s.Recents[0].Name, "box");
  // The second load opens the saved PIN with the right key and makes no second damaged copy, as
  // the count below shows.
  EXPECT_EQ(LoadStoreAt(path).Host.Pin, s.Host.Pin);  // the new PIN was saved
  const std::vector<std::string> kept = Entries(dir.path(), "store.json.damaged-");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(*ReadFile(dir.Join(kept[0])), original);
  EXPECT_EQ(ModeOf(dir.Join(kept[0])), 0600u);
}

TEST(LoadStore, DamagedFileGivesAFreshIdentityAndIsNeverLost) {
  const std::string good = StoreText(Sealed("12345678"), "null");
  struct Case {
    const char* what;
    std::string content;
  } cases[] = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"not JSON", "\x01\x02garbage"},
      {"wrong shape", R"({"host":{"room":"ownroomaaa"},"recents":"many"})"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.Join("store.json");
    ASSERT_TRUE(WriteFile(path, c.content));
    const AppStore s = LoadStoreAt(path);
    EXPECT_TRUE(ValidDeviceID(s.Host.Room));
    EXPECT_NE(s.Host.Room, "ownroomaaa");
    // Unlike a missing file, a damaged one is not overwritten at load; only the kept copy and the
    // fresh in-memory identity result.
    EXPECT_EQ(*ReadFile(path), c.content);  // not saved at load
    const std::vector<std::string> kept = Entries(dir.path(), "store.json.damaged-");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(*ReadFile(dir.Join(kept[0])), c.content);
    ASSERT_TRUE(SaveStoreAt(path, s));  // the next save replaces the damaged file...
    EXPECT_EQ(LoadStoreAt(path).Host.Room, s.Host.Room);
    EXPECT_EQ(*ReadFile(dir.Join(kept[0])), c.content);  // ...and the copy stays
  }
}

TEST(LoadStore, MovesAnUnreadableFileAsideBeforeSaving) {
  TempDir dir;
  const std::string path = dir.Join("store.json");
  // A directory at the store's path cannot be read as a file.
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);  // reading fails with EISDIR
  ASSERT_TRUE(WriteFile(path + "/inside", "x"));
  const AppStore s = LoadStoreAt(path);
  // The second load returns the same room, which shows the first load saved a store at `path` once
  // the directory was out of the way.
  EXPECT_EQ(LoadStoreAt(path).Host.Room, s.Host.Room);
  const std::vector<std::string> kept = Entries(dir.path(), "store.json.damaged-");
  ASSERT_EQ(kept.size(), 1u);
  // The kept entry still holds the directory's content under its new name.
  EXPECT_EQ(*ReadFile(dir.Join(kept[0]) + "/inside"), "x");
}

TEST(LoadStore, CleansTheRecentsInMemoryOnly) {
  TempDir dir;
  const std::string path = dir.Join("store.json");
  std::string recents = R"([{"room":"OwnRoomAaa","pin":"x"},{"room":" dup ","pin":" 1 "},)"
                        R"({"room":"DUP"})";
  for (int i = 0; i < 57; i++)
    recents += fmt::format(R"(,{{"room":"r{:02}"}})", i);
  recents += "]";
  std::string text = StoreText(Sealed("12345678"), recents);
  // Inserted before the final brace: "r05" is still among the recents, "OWNROOMAAA" is the own ID
  // in other case, "GONE" repeats "gone" ignoring case, and the last is blank, so only "gone"
  // survives pruning.
  text.insert(text.size() - 1, R"(,"deleted_recents":["r05","OWNROOMAAA","gone","GONE",""])");
  ASSERT_TRUE(WriteFile(path, text));
  const AppStore s = LoadStoreAt(path);
  // 60 entries: the own ID and the second "dup" go, 50 of the rest remain.
  ASSERT_EQ(s.Recents.size(), 49u);
  EXPECT_EQ(s.Recents[0].Room, "dup");
  EXPECT_EQ(s.Recents[0].Pin, "1");
  EXPECT_EQ(s.Recents[1].Room, "r00");
  EXPECT_EQ(s.Recents.back().Room, "r47");
  EXPECT_EQ(s.DeletedRecents, (std::vector<std::string>{"gone"}));
  EXPECT_EQ(*ReadFile(path), text);  // written only by the next save
}

TEST(LoadStore, WithoutAConfigDirectoryNothingIsWritten) {
  TempDir dir;
  testkit::ScopedEnv home("HOME", std::nullopt), xdg("XDG_CONFIG_HOME", std::nullopt);
  const AppStore a = LoadStore();
  EXPECT_TRUE(ValidDeviceID(a.Host.Room));
  // Saving without a configuration directory succeeds and writes nothing.
  EXPECT_TRUE(SaveStore(a));
  EXPECT_NE(LoadStore().Host.Room, a.Host.Room);  // a fresh identity each start
  testkit::ScopedEnv xdg2("XDG_CONFIG_HOME", dir.path());
  const AppStore b = LoadStore();
  // With XDG_CONFIG_HOME set, the store lives at "<dir>/plovik/store.json", and since it was
  // missing, `LoadStore` saved it at once.
  EXPECT_EQ(LoadStoreAt(dir.Join("plovik/store.json")).Host.Room, b.Host.Room);
}

TEST(AddRecent, PutsTheRoomFirstKeepingItsProfile) {
  AppStore s;
  s.Host.Room = "ownroomaaa";
  Device old{.Room = "REMOTEAAAA", .Pin = "1", .Name = "box", .OS = "linux", .Wall = {1}};
  s.Recents = {Device{.Room = "other"}, old};
  s.DeletedRecents = {"remoteaaaa", "x"};

  // The own ID, in other case and with a trailing space, and a blank room both leave the recents
  // unchanged.
  AddRecent(s, "OWNROOMAAA ", "2");
  AddRecent(s, "  ", "2");
  EXPECT_EQ(s.Recents.size(), 2u);

  const WallTime before = WallTime::Now();
  // This matches the "REMOTEAAAA" entry ignoring case; it moves to the front under the spelling
  // given here with the trimmed PIN and a fresh time, keeps its profile, and loses its tombstone.
  AddRecent(s, "remoteaaaa", " 22223333 ");
  ASSERT_EQ(s.Recents.size(), 2u);
  EXPECT_EQ(s.Recents[0].Room, "remoteaaaa");
  EXPECT_EQ(s.Recents[0].Pin, "22223333");
  EXPECT_EQ(s.Recents[0].Name, "box");
  EXPECT_EQ(s.Recents[0].OS, "linux");
  EXPECT_EQ(s.Recents[0].Wall, old.Wall);
  EXPECT_FALSE(s.Recents[0].LastUsed.Before(before));
  EXPECT_EQ(s.Recents[1].Room, "other");
  EXPECT_EQ(s.DeletedRecents, (std::vector<std::string>{"x"}));

  s.Recents.clear();
  for (int i = 0; i < 50; i++)
    s.Recents.push_back(Device{.Room = fmt::format("r{:02}", i)});
  // With 50 entries already present, the new room pushes out the last one, r49.
  AddRecent(s, "newroomaaa", "");
  ASSERT_EQ(s.Recents.size(), 50u);
  EXPECT_EQ(s.Recents.front().Room, "newroomaaa");
  EXPECT_EQ(s.Recents.back().Room, "r48");
}

TEST(StoreHasPlaintextPins, LooksAtEveryPinAndTheToken) {
  const std::string sealed = Sealed("12345678");
  // An empty value is neither plain nor sealed; "1234" is not a valid PIN and so does not count,
  // while " 00000000" counts after trimming.
  struct Case {
    const char* what;
    AppStore s;
    bool want;
  } cases[] = {
      {"all sealed or empty", AppStore{.Host = {"r", sealed}, .Account = {"e", sealed}}, false},
      {"plain last remote PIN", AppStore{.Host = {"r", sealed}, .LastRemotePin = "12345678"}, true},
      {"plain recent PIN", AppStore{.Recents = {Device{.Room = "a", .Pin = " 00000000"}}}, true},
      {"plain token", AppStore{.Account = {"e", "tok"}}, true},
      {"invalid plain PIN", AppStore{.Host = {"r", "1234"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(StoreHasPlaintextPins(c.s), c.want);
  }
}

}  // namespace
}  // namespace plovik::device
