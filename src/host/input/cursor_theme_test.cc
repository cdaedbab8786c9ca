// Theme lookup over real directories: search paths from the environment, settings
// files, a stand-in gsettings on PATH, inheritance chains, and shape loading from
// themes made with xcursorgen.
#include "host/input/cursor_theme.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "host/input/testing/cursor_files.h"

namespace plovik::input {
namespace {

using ::testing::ElementsAre;
using testkit::ScopedEnv;
using testkit::TempDir;

// Creates every prefix of `path` that ends before a '/', and then the whole path, ignoring
// failures so existing directories are fine; the i > 0 test skips the empty prefix of an absolute
// path. For "/t/a/b" it tries "/t", "/t/a", then "/t/a/b".
void MkdirAll(const std::string& path) {
  std::string cur;
  for (size_t i = 0; i <= path.size(); i++) {
    if (i == path.size() || (path[i] == '/' && i > 0)) ::mkdir(path.substr(0, i).c_str(), 0755);
  }
}

// Creates the parent directories first, because the fixtures write files several levels below a
// fresh temporary directory; the ASSERT ends only this helper, not the calling test.
void Write(const std::string& path, std::string_view text) {
  MkdirAll(path.substr(0, path.rfind('/')));
  ASSERT_TRUE(testkit::WriteFile(path, text).has_value()) << path;
}

TEST(CursorIconPaths, FollowsTheEnvironment) {
  struct Case {
    const char* name;
    std::optional<std::string> xcursor_path, home, data_dirs;
    std::vector<std::string> want;
  } cases[] = {
      {"XCURSOR_PATH only", " /a : /b ::", "/h", "/x", {"/a", "/b"}},
      {"XCURSOR_PATH of blanks and a colon", " : ", "/h", std::nullopt, {}},
      {"defaults",
       std::nullopt,
       "/h",
       std::nullopt,
       {"/h/.local/share/icons", "/h/.icons", "/usr/local/share/icons", "/usr/share/icons"}},
      {"blank XCURSOR_PATH is unset",
       "  ",
       "/h",
       "",
       {"/h/.local/share/icons", "/h/.icons", "/usr/local/share/icons", "/usr/share/icons"}},
      {"no home", std::nullopt, std::nullopt, "/x: :/y/", {"/x/icons", "/y/icons"}},
  };
  // Each case sets, or unsets with nullopt, the three variables for this iteration only. A set
  // XCURSOR_PATH of only blanks and colons yields an empty list rather than the defaults, while an
  // all-blank one counts as unset, and an empty XDG_DATA_DIRS falls back to its default. Without
  // HOME the two home entries vanish, and a trailing '/' on a data directory is not doubled.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv a("XCURSOR_PATH", c.xcursor_path), b("HOME", c.home), d("XDG_DATA_DIRS", c.data_dirs);
    EXPECT_EQ(CursorIconPaths(), c.want);
  }
}

TEST(IniSectionKey, ReadsTheFirstMatchOfTheSection) {
  TempDir dir;
  const std::string path = dir.Join("settings.ini");
  // A matching key appears before any section and in another section; the wanted section header is
  // padded with blanks and followed by comment lines, a line without '=', a differently cased key
  // quoted twice, and a later duplicate.
  Write(path,
        "gtk-cursor-theme-name=outside\n"
        "[Other]\n"
        "gtk-cursor-theme-name=other\n"
        "  [ settings ]  \n"
        "# gtk-cursor-theme-name=comment\n"
        "; gtk-cursor-theme-name=comment\n"
        "no equals sign here\n"
        "  GTK-Cursor-Theme-Name =  \"'Breeze Snow'\"  \n"
        "gtk-cursor-theme-name=second\n"
        "[Empty]\n"
        "key=\n"
        "key=later\n");
  // Only the first match inside [settings] counts, stripped of blanks and then of both kinds of
  // quotes.
  EXPECT_EQ(IniSectionKey(path, "Settings", "gtk-cursor-theme-name"), "Breeze Snow");
  EXPECT_EQ(IniSectionKey(path, "other", "gtk-cursor-theme-name"), "other");
  // "key=" in [Empty] matches first, so "key=later" is never reached.
  EXPECT_EQ(IniSectionKey(path, "Empty", "key"), "") << "the first match wins even when empty";
  EXPECT_EQ(IniSectionKey(path, "Settings", "missing"), "");
  EXPECT_EQ(IniSectionKey(dir.Join("missing.ini"), "Settings", "key"), "");
}

// A home directory, configuration directory and PATH for theme-name lookups.
class ThemeName : public ::testing::Test {
 protected:
  // HOME points into the temporary directory, XDG_CONFIG_HOME and XCURSOR_THEME are unset, and
  // PATH holds only the empty bin directory, so no installed gsettings or real user settings reach
  // the results; each ScopedEnv restores its variable when the fixture is destroyed.
  ThemeName()
      : home_("HOME", dir_.Join("home")),
        config_("XDG_CONFIG_HOME", std::nullopt),
        theme_("XCURSOR_THEME", std::nullopt),
        path_("PATH", dir_.Join("bin")) {
    MkdirAll(dir_.Join("bin"));
    MkdirAll(dir_.Join("home"));
  }
  // A stand-in gsettings that runs `script` (sh).
  void FakeGsettings(std::string_view script) {
    // The script gets a shebang line and execute bits so that it is found and run through PATH
    // like the real tool.
    const std::string p = dir_.Join("bin/gsettings");
    Write(p, "#!/bin/sh\n" + std::string(script) + "\n");
    ::chmod(p.c_str(), 0755);
  }
  std::string Home(std::string_view rel) { return dir_.Join("home/" + std::string(rel)); }

  TempDir dir_;
  ScopedEnv home_, config_, theme_, path_;
};

// Sources are added from lowest to highest priority, KDE, then gsettings, then GTK 3, GTK 4 and
// finally XCURSOR_THEME, so each step checks that the new source overrides all earlier ones.
TEST_F(ThemeName, TakesTheFirstSettingThatNamesOne) {
  EXPECT_EQ(ActiveCursorTheme(), "default") << "no setting and no gsettings";

  Write(Home(".config/kcminputrc"), "[Mouse]\ncursorTheme=Breeze\n");
  EXPECT_EQ(ActiveCursorTheme(), "Breeze");

  // gsettings output of nil, of an empty quoted string, and of a name with a nonzero exit status
  // all leave the KDE name in place.
  FakeGsettings("echo nil");
  EXPECT_EQ(ActiveCursorTheme(), "Breeze") << "nil names nothing";
  FakeGsettings("echo \"''\"");
  EXPECT_EQ(ActiveCursorTheme(), "Breeze");
  FakeGsettings("echo \"'Adwaita'\"; exit 1");
  EXPECT_EQ(ActiveCursorTheme(), "Breeze") << "a failed run names nothing";
  // The script answers only the exact arguments of the cursor-theme query, so any other command
  // line prints nothing.
  FakeGsettings(
      "[ \"$*\" = 'get org.gnome.desktop.interface cursor-theme' ] && echo \"'Adwaita'\"");
  EXPECT_EQ(ActiveCursorTheme(), "Adwaita");

  Write(Home(".config/gtk-3.0/settings.ini"), "[Settings]\ngtk-cursor-theme-name=Gtk3\n");
  EXPECT_EQ(ActiveCursorTheme(), "Gtk3");
  Write(Home(".config/gtk-4.0/settings.ini"), "[Settings]\ngtk-cursor-theme-name=Gtk4\n");
  EXPECT_EQ(ActiveCursorTheme(), "Gtk4");
  {
    // XDG_CONFIG_HOME moves the GTK files, not the KDE one.
    ScopedEnv config("XDG_CONFIG_HOME", dir_.Join("elsewhere"));
    // With XDG_CONFIG_HOME moved, the GTK files under ~/.config are no longer read, so the
    // gsettings answer wins again until a GTK file appears in the new place.
    EXPECT_EQ(ActiveCursorTheme(), "Adwaita");
    Write(dir_.Join("elsewhere/gtk-3.0/settings.ini"), "[Settings]\ngtk-cursor-theme-name=Moved\n");
    EXPECT_EQ(ActiveCursorTheme(), "Moved");
  }
  // XCURSOR_THEME overrides every other source and is trimmed of surrounding blanks.
  ScopedEnv theme("XCURSOR_THEME", "  whiteglass ");
  EXPECT_EQ(ActiveCursorTheme(), "whiteglass");
}

TEST_F(ThemeName, GivesUpOnAHangingGsettings) {
  // exec replaces the shell with sleep, so the process killed at the timeout is the sleeper
  // itself; the 10-second bound only has to be well under its 30 seconds to show the wait was cut
  // short.
  FakeGsettings("exec sleep 30");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(GsettingsCursorTheme(std::chrono::milliseconds(200)), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Writes <root>/<theme>/index.theme inheriting `inherits`.
void Index(const std::string& root, const std::string& theme, std::string_view inherits) {
  Write(root + "/" + theme + "/index.theme",
        "[Icon Theme]\nName=" + theme + "\nInherits=" + std::string(inherits) + "\n");
}

TEST(CursorThemeChain, VisitsEachThemeOnceDepthFirst) {
  TempDir dir;
  const std::string a = dir.Join("a"), b = dir.Join("b");
  // Cycle1 and Cycle2 inherit each other, Top lists a padded name and an empty entry, and T0 to
  // T12 below form a chain deeper than the 8-level limit.
  Index(a, "Cycle1", "Cycle2");
  Index(a, "Cycle2", "Cycle1");
  Index(a, "Top", " Left ,, Right");
  Index(a, "Left", "Deep");
  // The first directory's index.theme lists nothing: the second one's counts.
  Write(a + "/Right/index.theme", "[Icon Theme]\nName=Right\n");
  Index(b, "Right", "Far");
  Index(a, "default", "Fallback");
  for (int i = 0; i < 12; i++)
    Index(a, "T" + std::to_string(i), "T" + std::to_string(i + 1));
  const std::vector<std::string> paths = {a, b};

  // Once the cycle is cut, the chain continues with "default" and what it inherits.
  EXPECT_THAT(CursorThemeChain(paths, "Cycle1"),
              ElementsAre("Cycle1", "Cycle2", "default", "Fallback"));
  // Left's own parent Deep comes before Top's next entry Right, and Right's parent Far comes from
  // the second directory because the first index.theme for Right lists nothing.
  EXPECT_THAT(CursorThemeChain(paths, "Top"),
              ElementsAre("Top", "Left", "Deep", "Right", "Far", "default", "Fallback"));
  // T8 is 8 levels below T0, so T9 and beyond are not followed.
  EXPECT_THAT(CursorThemeChain(paths, "T0"), ElementsAre("T0", "T1", "T2", "T3", "T4", "T5", "T6",
                                                         "T7", "T8", "default", "Fallback"));
  // An empty theme name adds nothing before the default chain.
  EXPECT_THAT(CursorThemeChain(paths, ""), ElementsAre("default", "Fallback"));
  // With no search path no index.theme is found, yet the theme and "default" still appear.
  EXPECT_THAT(CursorThemeChain({}, "X"), ElementsAre("X", "default"));
}

TEST(FindCursorFile, SearchesThemesFirstThenDirectories) {
  TempDir dir;
  const std::string a = dir.Join("a"), b = dir.Join("b");
  Write(b + "/Mine/cursors/xterm", "x");
  Write(a + "/Base/cursors/xterm", "x");
  Write(a + "/Base/cursors/hand2", "x");
  MkdirAll(a + "/Mine/cursors/hand2");  // a directory is not a cursor
  const std::vector<std::string> paths = {a, b};
  const std::vector<std::string> chain = {"Mine", "Base"};
  // xterm exists in both themes; the Mine copy in the second directory wins because themes are
  // tried in chain order before directories in path order.
  EXPECT_EQ(FindCursorFile(paths, chain, "xterm"), b + "/Mine/cursors/xterm");
  // hand2 under Mine is a directory, so the search falls through to Base.
  EXPECT_EQ(FindCursorFile(paths, chain, "hand2"), a + "/Base/cursors/hand2");
  EXPECT_EQ(FindCursorFile(paths, chain, "fleur"), std::nullopt);
}

TEST(LoadCursorShapes, LoadsEachFileOnceAndMergesMirrors) {
  TempDir dir;
  const std::string cursors = dir.Join("Test/cursors");
  MkdirAll(cursors);
  auto make = [&](const std::string& name, const inputtest::Bitmap& b) {
    Status s = inputtest::MakeXcursor(cursors + "/" + name, {b});
    ASSERT_TRUE(s.has_value()) << s.error().message();
  };
  make("left_ptr", inputtest::Arrow(32));
  // default is a relative symlink to left_ptr, so both names reach one file.
  ASSERT_EQ(::symlink("left_ptr", (cursors + "/default").c_str()), 0);
  make("xterm", inputtest::IBeam(32));
  make("left_side", inputtest::DoubleArrowH(32));
  make("right_side", inputtest::DoubleArrowH(32));
  make("top_side", inputtest::Blob(32, 1));
  make("bottom_side", inputtest::Blob(32, 2));
  make("crosshair", inputtest::Bitmap(32, 32));  // nothing visible: no shape
  // hand2 is not an Xcursor file, so its load fails and it yields no shape.
  Write(cursors + "/hand2", "not an xcursor file");

  std::map<std::string, int> loads;
  // The counting loader wraps the real one and tallies each path it is asked to load.
  const XcursorLoader counting = [&](const std::string& path, int nominal) {
    loads[path]++;
    return LoadXcursorRGBA(path, nominal);
  };
  const std::vector<std::string> paths = {dir.path()};
  const std::vector<std::string> chain = {"Test"};
  std::vector<CursorShape> shapes = LoadCursorShapes(paths, chain, 48, counting);

  // Both names of the linked file give a shape, each with code 0, in the order listed below.
  std::vector<int> codes;
  for (const CursorShape& s : shapes)
    codes.push_back(s.typ);
  // left_ptr, default, xterm, left_side, right_side, top_side, bottom_side.
  EXPECT_THAT(codes, ElementsAre(0, 0, 1, 8, 8, 11, 12));
  // Loads are keyed by the resolved path, so the default link's own path is never loaded, and the
  // failed hand2 load also happens only once.
  EXPECT_EQ(loads.at(cursors + "/left_ptr"), 1) << "two names, one file, one load";
  EXPECT_EQ(loads.count(cursors + "/default"), 0u);
  EXPECT_EQ(loads.at(cursors + "/hand2"), 1) << "a failed load is cached too";
}

// " : " leaves an empty search path, so whiteglass is still named in the log but none of its files
// are found.
TEST(LoadHostCursorShapes, FindsNothingOnAnEmptySearchPath) {
  ScopedEnv path("XCURSOR_PATH", " : ");
  ScopedEnv theme("XCURSOR_THEME", "whiteglass");
  // The logger owns a duplicate of the memfd while the test keeps the original to read back; pread
  // at offset 0 reads from the start whatever the write position, and the buffer keeps one byte
  // for the terminating zero.
  const int fd = ::memfd_create("log", MFD_CLOEXEC);
  logfile::Logger log{ScopedFd(::dup(fd))};
  EXPECT_TRUE(LoadHostCursorShapes(log).empty());
  char buf[256] = {};
  ASSERT_GT(::pread(fd, buf, sizeof buf - 1, 0), 0);
  EXPECT_THAT(std::string(buf), ::testing::EndsWith("input: cursor theme whiteglass (0 shapes)\n"));
  ::close(fd);
}

}  // namespace
}  // namespace plovik::input
