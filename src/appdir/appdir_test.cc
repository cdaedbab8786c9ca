/*
 * Tests the directory helpers with temporary directories as homes. `EnvVar` sets a variable, or
 * unsets it for `std::nullopt`, for the length of its scope, so each block sees a known
 * environment.
 */
#include "appdir/appdir.h"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"

namespace plovik::appdir {
namespace {

using EnvVar = testkit::ScopedEnv;

TEST(LogDir, CreatesUnderHomeAndIsEmptyWithoutHome) {
  testkit::TempDir home_dir;
  {
    EnvVar home("HOME", home_dir.path());
    std::string dir = LogDir();
    EXPECT_EQ(dir, home_dir.path() + "/plovik/log");
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
  }
  testkit::TempDir cwd;
  // An unset HOME and an empty HOME must both count as having no home.
  for (std::optional<std::string> home :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    EnvVar no_home("HOME", home);
    EXPECT_EQ(LogDir(), "");
  }
  EXPECT_FALSE(testkit::Exists("plovik")) << "nothing is created without a home";
}

TEST(StoreFile, FollowsXdgConfigHomeThenHome) {
  {
    // With XDG_CONFIG_HOME set, HOME plays no part.
    EnvVar xdg("XDG_CONFIG_HOME", "/x/cfg");
    EXPECT_EQ(*StoreFile(), "/x/cfg/plovik/store.json");
  }
  {
    EnvVar xdg("XDG_CONFIG_HOME", std::nullopt);
    EnvVar home("HOME", "/home/u");
    EXPECT_EQ(*StoreFile(), "/home/u/.config/plovik/store.json");
  }
  EnvVar xdg("XDG_CONFIG_HOME", std::nullopt);
  EnvVar home("HOME", std::nullopt);
  Result<std::string> none = StoreFile();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "neither $XDG_CONFIG_HOME nor $HOME are defined");
  // HOME is still unset here, but the relative value is rejected before HOME is consulted.
  EnvVar relative("XDG_CONFIG_HOME", "cfg");
  Result<std::string> rel = StoreFile();
  ASSERT_FALSE(rel);
  EXPECT_EQ(rel.error().message(), "path in $XDG_CONFIG_HOME is relative");
}

}  // namespace
}  // namespace plovik::appdir
