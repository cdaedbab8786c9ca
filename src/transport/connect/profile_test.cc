/*
 * Checks the time zone naming rule against a fake set of loadable zones. Also checks that the
 * model comes from the first non-blank file and drops out of the encoded profile when it is empty.
 */
#include "transport/connect/profile.h"

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"

namespace plovik::connect {
namespace {

TEST(TimezoneName, FollowsTheZoneNameThenTZThenTheAbbreviation) {
  auto loads = [](const std::string& name) {
    // Only these three names load; `none` makes every lookup fail.
    return name == "/etc/localtime" || name == "Europe/Berlin" || name == "/zones/Kyiv";
  };
  auto none = [](const std::string&) { return false; };
  struct Case {
    const char* name;
    std::optional<std::string> tz;
    bool zones;
    const char* want;
  } cases[] = {
      {"unset, local zone file", std::nullopt, true, "CET"},
      {"unset, no zone file", std::nullopt, false, "UTC"},
      {"empty", std::string(""), true, "UTC"},
      {"named zone", std::string("Europe/Berlin"), true, "Europe/Berlin"},
      {"colon prefix", std::string(":Europe/Berlin"), true, "Europe/Berlin"},
      {"path", std::string("/zones/Kyiv"), true, "/zones/Kyiv"},
      {"the local file by path", std::string(" /etc/localtime"), true, "UTC"},
      {"local file named exactly", std::string("/etc/localtime"), true, "/etc/localtime"},
      {"unknown zone", std::string("Mars/Olympus"), true, "UTC"},
  };
  // The leading space in " /etc/localtime" keeps it from being treated as a path, so it fails to
  // load and reads "UTC". The exact path maps to "Local" and then falls back to $TZ itself. With
  // $TZ unset, "Local" falls back to the abbreviation "CET".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.zones) {
      EXPECT_EQ(TimezoneName(c.tz, loads, "CET"), c.want);
    } else {
      EXPECT_EQ(TimezoneName(c.tz, none, "CET"), c.want);
    }
  }
}

TEST(ReadModel, TakesTheFirstNonBlankFile) {
  testkit::TempDir dir;
  const std::string blank = dir.Join("blank"), named = dir.Join("named");
  ASSERT_TRUE(testkit::WriteFile(blank, " \n"));
  ASSERT_TRUE(testkit::WriteFile(named, "  Standard PC (Q35)\n"));
  EXPECT_EQ(ReadModel({dir.Join("missing"), blank, named}), "Standard PC (Q35)");
  // Without DMI files the model is empty and left out of the profile.
  EXPECT_EQ(ReadModel({dir.Join("missing")}), "");
  signaling::PeerProfile p = LocalPeerProfile();
  // Model and time zone are pinned so the encoded JSON is the same on every machine. The empty
  // model leaves no model field in the output.
  p.Model = ReadModel({dir.Join("missing")});
  p.Timezone = "UTC";
  EXPECT_EQ(*p.EncodeMessage(),
            R"({"system":"linux","arch":"amd64","version":"1.6.0","timezone":"UTC"})");
}

}  // namespace
}  // namespace plovik::connect
