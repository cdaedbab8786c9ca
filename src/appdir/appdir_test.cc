#include "appdir/appdir.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

namespace plovik::appdir {
namespace {

// Sets or clears an environment variable for the scope of a test.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvVar() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(LogDir, CreatesUnderHomeAndIsEmptyWithoutHome) {
  char tmpl[] = "/tmp/appdir_test_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  {
    EnvVar home("HOME", tmpl);
    std::string dir = LogDir();
    EXPECT_EQ(dir, std::string(tmpl) + "/plovik/log");
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
  }
  EnvVar no_home("HOME", nullptr);
  EXPECT_EQ(LogDir(), "");
}

TEST(StoreFile, FollowsXdgConfigHomeThenHome) {
  {
    EnvVar xdg("XDG_CONFIG_HOME", "/x/cfg");
    EXPECT_EQ(*StoreFile(), "/x/cfg/plovik/store.json");
  }
  {
    EnvVar xdg("XDG_CONFIG_HOME", nullptr);
    EnvVar home("HOME", "/home/u");
    EXPECT_EQ(*StoreFile(), "/home/u/.config/plovik/store.json");
  }
  EnvVar xdg("XDG_CONFIG_HOME", nullptr);
  EnvVar home("HOME", nullptr);
  Result<std::string> none = StoreFile();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "neither $XDG_CONFIG_HOME nor $HOME are defined");
}

}  // namespace
}  // namespace plovik::appdir
