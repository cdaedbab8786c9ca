/*
 * Checks that the Exec line written for a path reads back as exactly that one argument through
 * GLib's key-file parser and shell-argument splitter. It also checks that Apply writes the
 * expected entry with mode 0644, removes it, accepts removing it twice and wraps its errors in its
 * prefix. ParseExec reverses the layers in the order a session reads them: value unescaping, then
 * `%%` expansion, then shell splitting.
 */
#include "autostart/launch.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/handle.h"
#include "base/testing/temp_dir.h"

namespace plovik::autostart {
namespace {

using testkit::ReadFile;
using testkit::TempDir;

// The program arguments a GLib-based session would start from the entry's Exec line:
// the value read as a desktop-entry string, the field code "%%" expanded, then split
// with the shell rules the desktop-entry format adopts.
std::vector<std::string> ParseExec(const std::string& entry) {
  Unique<GKeyFile, g_key_file_free> kf(g_key_file_new());
  GError* err = nullptr;
  EXPECT_TRUE(
      g_key_file_load_from_data(kf.get(), entry.data(), entry.size(), G_KEY_FILE_NONE, &err))
      << (err ? err->message : "");
  // g_key_file_get_string undoes the value escapes such as `\\` and `\n`, leaving only the Exec
  // quoting layer.
  Unique<gchar, g_free> exec(g_key_file_get_string(kf.get(), "Desktop Entry", "Exec", &err));
  EXPECT_TRUE(exec) << (err ? err->message : "");
  if (err != nullptr) g_error_free(err);
  if (!exec) return {};
  std::string expanded;
  for (const char* p = exec.get(); *p != '\0'; p++) {
    // Only "%%" is expected; any other field code fails the check, and the pair collapses to one
    // `%`.
    if (*p == '%') {
      EXPECT_EQ(p[1], '%') << "field code in " << exec.get();
      p++;
    }
    expanded += *p;
  }
  gchar** argv = nullptr;
  // Shell splitting removes the double quotes and the backslash before `"`, `` ` ``, `$` and `\`.
  EXPECT_TRUE(g_shell_parse_argv(expanded.c_str(), nullptr, &argv, nullptr)) << expanded;
  std::vector<std::string> out;
  for (gchar** a = argv; a != nullptr && *a != nullptr; a++)
    out.emplace_back(*a);
  g_strfreev(argv);
  return out;
}

TEST(QuoteDesktopExec, KeepsEveryPathOneArgument) {
  struct Case {
    std::string path;
    std::string exec;  // as written in the file
  } cases[] = {
      {"/usr/bin/plovik", "/usr/bin/plovik"},
      {"/opt/plovik 100%/plovik", R"("/opt/plovik 100%%/plovik")"},
      {"/opt/a%b/plovik", "/opt/a%%b/plovik"},
      {"/home/u/My Apps/plovik", R"("/home/u/My Apps/plovik")"},
      {"/home/u/$HOME/`id`/plovik", R"("/home/u/\\$HOME/\\`id\\`/plovik")"},
      {R"(/tmp/q"uote\back'single/plovik)", R"("/tmp/q\\"uote\\\\back'single/plovik")"},
      {"/tmp/semi;amp&(x)/plovik", R"("/tmp/semi;amp&(x)/plovik")"},
      {"/tmp/tab\there/nl\nplovik", R"("/tmp/tab\there/nl\nplovik")"},
      {"/tmp/中文 目录/plovik", R"("/tmp/中文 目录/plovik")"},
  };
  // In the `$HOME` case, Exec quoting gives `\$` and value escaping doubles it to `\\$`. Reading
  // back undoes both layers, so the variable stays literal text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Result<std::string> q = QuoteDesktopExec(c.path);
    ASSERT_TRUE(q) << q.error().message();
    EXPECT_EQ(*q, c.exec);
    // Round trip through the whole entry text, not just the quoted value.
    EXPECT_EQ(ParseExec(*DesktopEntry(c.path)), std::vector<std::string>{c.path});
  }
  // A byte that cannot start any UTF-8 sequence is refused, and the message shows it quoted.
  Result<std::string> bad = QuoteDesktopExec("/tmp/\xff/plovik");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), R"(executable path "/tmp/\xff/plovik" is not valid UTF-8)");
}

TEST(Apply, WritesAndRemovesTheAutostartEntry) {
  TempDir dir;
  testkit::ScopedEnv xdg("XDG_CONFIG_HOME", dir.Join("cfg"));
  ASSERT_TRUE(Apply(true));
  const std::string path = dir.Join("cfg/autostart/plovik.desktop");
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe);
  ASSERT_GT(n, 0);
  // The expected Exec uses the resolved path, because Apply resolves symbolic links.
  Unique<char, ::free> real(::realpath(std::string(exe, n).c_str(), nullptr));
  ASSERT_TRUE(real);
  EXPECT_EQ(*ReadFile(path),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Plovik\nComment=Plovik\nExec=" +
                *QuoteDesktopExec(real.get()) +
                "\nTerminal=false\nCategories=Network;\nX-GNOME-Autostart-enabled=true\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(ParseExec(*ReadFile(path)), std::vector<std::string>{real.get()});
  ASSERT_TRUE(Apply(false));
  EXPECT_FALSE(testkit::Exists(path));
  ASSERT_TRUE(Apply(false));  // already off
}

TEST(Apply, ReportsFailuresWithTheUsersText) {
  TempDir dir;
  ASSERT_TRUE(testkit::WriteFile(dir.Join("file"), ""));
  // A config directory that is a regular file makes the mkdir of its autostart subdirectory fail
  // with "not a directory".
  testkit::ScopedEnv xdg("XDG_CONFIG_HOME", dir.Join("file"));
  Status s = Apply(true);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "登录时启动失败: mkdir " + dir.Join("file/autostart") + ": not a directory");
  // With neither variable set, the config directory lookup fails, so even disabling fails: the
  // entry path depends on it.
  testkit::ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt), no_home("HOME", std::nullopt);
  s = Apply(false);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "登录时启动失败: neither $XDG_CONFIG_HOME nor $HOME are defined");
}

}  // namespace
}  // namespace plovik::autostart
