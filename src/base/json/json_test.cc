/*
 * Checks the JSON layer against a small model of the persisted store. Each struct lists its
 * members, with their names and kOmitEmpty flags, through a JsonFields overload taking Tag<T>, and
 * Marshal, MarshalIndent and Unmarshal walk those lists. The tests pin down exact output bytes,
 * member order, escaping, case-insensitive key matching, null handling, and the wording of error
 * messages, including the member path.
 */
#include "base/json/json.h"

#include <gtest/gtest.h>

namespace plovik::json {
namespace {

struct Session {
  std::string room;
  std::string pin;
};
constexpr auto JsonFields(Tag<Session>) {
  return Fields(Field("room", &Session::room), Field("pin", &Session::pin, kOmitEmpty));
}

struct Entry {
  std::string room;
  WallTime last_used;
  std::vector<uint8_t> wall;
};
constexpr auto JsonFields(Tag<Entry>) {
  return Fields(Field("room", &Entry::room), Field("last_used", &Entry::last_used),
                Field("wall", &Entry::wall, kOmitEmpty));
}

// Both members may be omitted, so a default Account is written as {} and is not dropped.
struct Account {
  std::string email;
  std::string token;
};
constexpr auto JsonFields(Tag<Account>) {
  return Fields(Field("email", &Account::email, kOmitEmpty),
                Field("token", &Account::token, kOmitEmpty));
}

// The shape of the persisted store: nested records, lists, omit rules.
struct Store {
  Session host;
  std::string last_remote_room;
  std::vector<Entry> recents;
  std::vector<std::string> deleted;
  Account account;
  // Under kOmitEmpty a false launch is left out, and so is a count of 0, as the empty-store test
  // shows.
  bool launch = false;
  int64_t count = 0;
  // For an optional, kOmitEmpty drops only the disengaged state; an engaged 0 is still written as
  // "port": 0.
  std::optional<uint32_t> port;
};
constexpr auto JsonFields(Tag<Store>) {
  return Fields(Field("host", &Store::host), Field("last_remote_room", &Store::last_remote_room),
                Field("recents", &Store::recents), Field("deleted", &Store::deleted, kOmitEmpty),
                Field("account", &Store::account), Field("launch", &Store::launch, kOmitEmpty),
                Field("count", &Store::count, kOmitEmpty), Field("port", &Store::port, kOmitEmpty));
}

TEST(Marshal, WritesEmptyStoreWithNullListAndEmptyObject) {
  Store s;
  s.host.room = "abcdefghij";
  // recents has no omit flag, so an empty vector is written as null, not []; deleted, launch,
  // count and port are empty and vanish entirely.
  EXPECT_EQ(Marshal(s),
            R"({"host":{"room":"abcdefghij"},"last_remote_room":"","recents":null,"account":{}})");
  EXPECT_EQ(MarshalIndent(s, "", "  "),
            "{\n"
            "  \"host\": {\n"
            "    \"room\": \"abcdefghij\"\n"
            "  },\n"
            "  \"last_remote_room\": \"\",\n"
            "  \"recents\": null,\n"
            "  \"account\": {}\n"
            "}");
}

TEST(Marshal, WritesFullStoreIndentedInDeclarationOrder) {
  Store s;
  s.host = {"abcdefghij", "plv1:xyz"};
  // The first time uses an offset of 3600 seconds and 120000000 nanoseconds, written as +01:00 and
  // .12 with trailing zeros dropped; the default WallTime is written in UTC as year one.
  s.recents = {{"qwertyuiop", WallTime::FromUnix(1700000000, 120000000, 3600), {1, 2, 3, 4}},
               {"zxcvbnmasd", WallTime(), {}}};
  s.deleted = {"k1"};
  s.account = {"a@b.cd", ""};
  s.launch = true;
  s.count = -7;
  s.port = 0;
  EXPECT_EQ(MarshalIndent(s, "", "  "),
            "{\n"
            "  \"host\": {\n"
            "    \"room\": \"abcdefghij\",\n"
            "    \"pin\": \"plv1:xyz\"\n"
            "  },\n"
            "  \"last_remote_room\": \"\",\n"
            "  \"recents\": [\n"
            "    {\n"
            "      \"room\": \"qwertyuiop\",\n"
            "      \"last_used\": \"2023-11-14T23:13:20.12+01:00\",\n"
            "      \"wall\": \"AQIDBA==\"\n"
            "    },\n"
            "    {\n"
            "      \"room\": \"zxcvbnmasd\",\n"
            "      \"last_used\": \"0001-01-01T00:00:00Z\"\n"
            "    }\n"
            "  ],\n"
            "  \"deleted\": [\n"
            "    \"k1\"\n"
            "  ],\n"
            "  \"account\": {\n"
            "    \"email\": \"a@b.cd\"\n"
            "  },\n"
            "  \"launch\": true,\n"
            "  \"count\": -7,\n"
            "  \"port\": 0\n"
            "}");
  // The prefix starts every line after the first and comes before the indent; the opening bracket
  // gets no prefix.
  EXPECT_EQ(MarshalIndent(s.deleted, ">", "\t"), "[\n>\t\"k1\"\n>]");
}

TEST(Marshal, EscapesHtmlSeparatorsAndControls) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"\u2028x\u2029", R"("\u2028x\u2029")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string_view("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string_view("\0", 1), R"("\u0000")"},
      {"日本 é", "\"日本 é\""},
      {"a\xff\xc3z", R"("a\ufffd\ufffdz")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Marshal(std::string(c.in)), c.want);
  }
}

TEST(Unmarshal, MatchesKeysWithoutCaseAndIgnoresUnknownMembers) {
  Store s;
  s.last_remote_room = "kept";
  // "HOST", "Room", "Recents" and "Launch" match their members regardless of case, and the unknown
  // "other" member is skipped along with its nested list and object.
  ASSERT_TRUE(Unmarshal(R"({"HOST":{"Room":"r1","PIN":"p"},"Recents":[{"room":"x",)"
                        R"("last_used":"2024-01-02T03:04:05.5-02:00","wall":"AQID"}],)"
                        R"("other":{"deep":[1,2,{}]},"Launch":true,"count":12,"port":8080})",
                        s));
  EXPECT_EQ(s.host.room, "r1");
  EXPECT_EQ(s.host.pin, "p");
  EXPECT_EQ(s.last_remote_room, "kept") << "absent members stay as they were";
  ASSERT_EQ(s.recents.size(), 1u);
  EXPECT_EQ(s.recents[0].last_used.FormatRfc3339Nano(), "2024-01-02T03:04:05.5-02:00");
  EXPECT_EQ(s.recents[0].wall, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(s.launch);
  EXPECT_EQ(s.count, 12);
  EXPECT_EQ(s.port, 8080u);
}

TEST(Unmarshal, PrefersExactKeyAndTakesLastOfRepeatedKeys) {
  Session s;
  ASSERT_TRUE(Unmarshal(R"({"ROOM":"fold","room":"exact"})", s));
  EXPECT_EQ(s.room, "exact");
  ASSERT_TRUE(Unmarshal(R"({"room":"fold","ROOM":"later"})", s));
  EXPECT_EQ(s.room, "later") << "members are applied in document order";
  ASSERT_TRUE(Unmarshal(R"({"pin":"1","pin":"2"})", s));
  EXPECT_EQ(s.pin, "2");
}

TEST(Unmarshal, NullClearsListsAndLeavesScalars) {
  Store s;
  s.host.room = "r";
  s.recents = {{"x", {}, {}}};
  s.port = 1;
  // null leaves the nested object host and the integer count unchanged, empties the list, and
  // disengages the optional port.
  ASSERT_TRUE(Unmarshal(R"({"host":null,"recents":null,"port":null,"count":null})", s));
  EXPECT_EQ(s.host.room, "r");
  EXPECT_TRUE(s.recents.empty());
  EXPECT_FALSE(s.port.has_value());
  // A top-level null is accepted and changes nothing.
  ASSERT_TRUE(Unmarshal("null", s));
}

TEST(Unmarshal, ReportsSyntaxAndTypeErrors) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", "json: unexpected end of input"},
      {R"({"room":"a")", "json: unexpected end of input"},
      {R"({"room":"a"} x)", "json: syntax error at offset 13"},
      {R"({"room" "a"})", "json: syntax error at offset 10"},
      {R"("text")", "json: cannot unmarshal string into value of type object"},
      {R"({"host":{"room":5}})", "json: cannot unmarshal number into host.room of type string"},
      {R"({"recents":[{},{"room":[]}]})",
       "json: cannot unmarshal list into recents[1].room of type string"},
      {R"({"launch":"yes"})", "json: cannot unmarshal string into launch of type bool"},
      {R"({"count":1.5})", "json: cannot unmarshal number into count of type integer"},
      {R"({"port":-1})", "json: cannot unmarshal number into port of type integer"},
      {R"({"port":4294967296})", "json: cannot unmarshal number into port of type integer"},
      {R"({"recents":[{"wall":"AQ="}]})",
       "json: bytes in recents[0].wall: illegal base64 data at input byte 3"},
      {R"({"recents":[{"last_used":"yesterday"}]})",
       "json: time in recents[0].last_used: parsing time \"yesterday\": not an RFC 3339 "
       "date-time"},
  };
  // Offsets count bytes from zero, so the stray x in the third case sits at 13. Type errors name
  // the member path with dots and bracketed list positions, as in recents[1].room. Integers must
  // be whole and must fit the target, so -1 and 4294967296 both fail for the uint32_t port. A
  // fresh Store per case keeps an earlier partial write from affecting later cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Store s;
    Status st = Unmarshal(c.in, s);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.want);
  }
}

TEST(Marshal, RoundTripsThroughUnmarshal) {
  Store s;
  s.host = {"abcdefghij", "plv1:AAAA"};
  // The values cover escaped characters, a negative offset, U+2028 and the int64 minimum.
  // Comparing Marshal output checks every member, and the time is also compared directly.
  s.recents = {{"q<&>", WallTime::FromUnix(1, 5, -3600), {0, 255}}};
  s.account.token = "t\u2028";
  s.count = std::numeric_limits<int64_t>::min();
  Store back;
  ASSERT_TRUE(Unmarshal(MarshalIndent(s, "", "  "), back));
  EXPECT_EQ(Marshal(back), Marshal(s));
  EXPECT_EQ(back.recents[0].last_used, s.recents[0].last_used);
}

}  // namespace
}  // namespace plovik::json
