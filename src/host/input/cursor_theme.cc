/*
 * Finds the host's cursor theme and turns its cursors into shapes for matching. CursorIconPaths
 * gives the search directories. ActiveCursorTheme picks the theme from the environment, GTK
 * settings files, gsettings, then KDE config, else "default". CursorThemeChain follows Inherits
 * entries in index.theme files. LoadCursorShapes resolves each known name through the chain and
 * directories, loads each file once through the loader, builds alpha grids and merges mirror
 * pairs. LoadHostCursorShapes runs this sequence and logs the result.
 */
#include "host/input/cursor_theme.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <utility>

#include "base/handle.h"
#include "base/text.h"

// Passed to posix_spawnp so the child runs with this process's environment.
extern char** environ;

namespace plovik::input {
namespace {

// Bounds the Inherits recursion depth; the visited check in CursorThemeChain stops cycles on its
// own.
constexpr int kMaxInheritDepth = 8;
constexpr int kShapeSize = 48;

// Unset and empty variables both give "".
std::string EnvOr(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// The home directory, empty when unknown.
std::string Home() {
  return EnvOr("HOME");
}

// An empty base returns `b` unchanged, and no second slash is added: Join("/usr/share/", "icons")
// gives "/usr/share/icons".
std::string Join(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  std::string out(a);
  if (out.back() != '/') out += '/';
  out += b;
  return out;
}

// ":" or ","-separated entries, each trimmed, empty ones dropped.
std::vector<std::string> SplitList(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  // `<=` lets a trailing segment after the last separator be examined; setting start to end + 1
  // past size ends the loop. "a,,b" gives {"a", "b"}.
  while (start <= s.size()) {
    size_t end = s.find(sep, start);
    if (end == std::string_view::npos) end = s.size();
    const std::string_view part = TrimSpace(s.substr(start, end - start));
    if (!part.empty()) out.emplace_back(part);
    start = end + 1;
  }
  return out;
}

std::string_view TrimQuotes(std::string_view s) {
  // Strips any run of quote characters from each end independently: "'Adwaita'" gives Adwaita.
  while (!s.empty() && (s.front() == '"' || s.front() == '\''))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == '"' || s.back() == '\''))
    s.remove_suffix(1);
  return s;
}

bool IsFile(const std::string& path) {
  struct stat st {};
  // stat follows symlinks, so a link to a cursor file counts; anything that is not a directory
  // passes.
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Runs `argv` with standard output captured (at most 4 KiB kept) until it exits or
// `timeout` passes, when it is killed. The output only for exit status 0.
std::optional<std::string> RunForOutput(const std::vector<std::string>& argv,
                                        std::chrono::milliseconds timeout) {
  int fds[2];
  // O_CLOEXEC keeps both ends out of the child; the dup2 onto fd 1 gives the child a copy without
  // that flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  ScopedFd rd(fds[0]), wr(fds[1]);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  Defer destroy([&] { posix_spawn_file_actions_destroy(&fa); });
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, wr.get(), 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp searches PATH; on failure the Defer still destroys the file actions.
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) return std::nullopt;
  // Closing the parent's write end lets read return 0 once the child closes stdout; otherwise the
  // loop would wait for the timeout.
  wr.reset();
  // pidfd_open can fail; an invalid pidfd skips the wait-for-exit step below.
  ScopedFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Clamped at 0, so polling after the deadline returns at once and counts as a timeout.
  auto remaining_ms = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<int64_t>(0, left.count()));
  };
  std::string out;
  bool timed_out = false;
  for (;;) {
    struct pollfd p = {rd.get(), POLLIN, 0};
    const int left = remaining_ms();
    const int n = ::poll(&p, 1, left);
    if (n < 0 && errno == EINTR) continue;
    // Both a poll timeout and a poll error other than EINTR lead to the kill.
    if (n <= 0) {
      timed_out = true;
      break;
    }
    char buf[512];
    const ssize_t r = ::read(rd.get(), buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    // EOF or a read error ends the output without a timeout.
    if (r <= 0) break;
    // Whole chunks are appended while under 4096, so up to 511 extra bytes can be kept (4000 + 512
    // gives 4512). Reading continues so the child never blocks on a full pipe.
    if (out.size() < 4096) out.append(buf, static_cast<size_t>(r));
  }
  // The output has ended; give the process what is left of the time to exit.
  if (!timed_out && pidfd.valid()) {
    struct pollfd p = {pidfd.get(), POLLIN, 0};
    while (::poll(&p, 1, remaining_ms()) < 0 && errno == EINTR) {
    }
    // The pidfd becomes readable on exit; a poll that returned 0 leaves revents empty, which
    // counts as a timeout.
    timed_out = (p.revents & POLLIN) == 0;
  }
  // Killed, then always reaped by waitpid so no zombie remains.
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::vector<std::string> CursorIconPaths() {
  const std::string xcursor = EnvOr("XCURSOR_PATH");
  // A non-blank XCURSOR_PATH replaces every default. Otherwise the order below is the search
  // priority, because FindCursorFile takes the first hit.
  if (!TrimSpace(xcursor).empty()) return SplitList(xcursor, ':');
  std::vector<std::string> out;
  const std::string home = Home();
  if (!home.empty()) {
    out.push_back(Join(home, ".local/share/icons"));
    out.push_back(Join(home, ".icons"));
  }
  std::string data = EnvOr("XDG_DATA_DIRS");
  if (data.empty()) data = "/usr/local/share:/usr/share";
  for (const std::string& dir : SplitList(data, ':'))
    out.push_back(Join(dir, "icons"));
  return out;
}

// Returns the first matching key in any section of that name, compared case-insensitively. Lines
// starting with '#' or ';' are skipped, and a missing file or key gives "".
std::string IniSectionKey(const std::string& path, std::string_view section, std::string_view key) {
  std::ifstream in(path);
  if (!in) return "";
  std::string raw;
  bool in_section = false;
  while (std::getline(in, raw)) {
    const std::string_view line = TrimSpace(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      in_section = EqualFoldAscii(TrimSpace(line.substr(1, line.size() - 2)), section);
      continue;
    }
    if (!in_section) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (!EqualFoldAscii(TrimSpace(line.substr(0, eq)), key)) continue;
    // The value is trimmed and then unquoted.
    return std::string(TrimQuotes(TrimSpace(line.substr(eq + 1))));
  }
  return "";
}

std::string GtkCursorTheme() {
  const std::string home = Home();
  if (home.empty()) return "";
  std::string config = EnvOr("XDG_CONFIG_HOME");
  if (config.empty()) config = Join(home, ".config");
  // gtk-4.0 is checked before gtk-3.0, and the first non-empty value wins. A home directory is
  // required even when XDG_CONFIG_HOME is set.
  for (const char* file : {"gtk-4.0/settings.ini", "gtk-3.0/settings.ini"}) {
    std::string v = IniSectionKey(Join(config, file), "Settings", "gtk-cursor-theme-name");
    if (!v.empty()) return v;
  }
  return "";
}

std::string GsettingsCursorTheme(std::chrono::milliseconds timeout) {
  std::optional<std::string> out =
      RunForOutput({"gsettings", "get", "org.gnome.desktop.interface", "cursor-theme"}, timeout);
  if (!out) return "";
  // Output such as "'Adwaita'\n" becomes Adwaita; "nil" counts as unset.
  const std::string_view v = TrimQuotes(TrimSpace(*out));
  if (v.empty() || v == "nil") return "";
  return std::string(v);
}

std::string KdeCursorTheme() {
  const std::string home = Home();
  if (home.empty()) return "";
  return IniSectionKey(Join(home, ".config/kcminputrc"), "Mouse", "cursorTheme");
}

std::string ActiveCursorTheme() {
  // Priority order; gsettings is spawned only when the environment and the GTK files give nothing.
  if (std::string_view v = TrimSpace(EnvOr("XCURSOR_THEME")); !v.empty()) return std::string(v);
  if (std::string v = GtkCursorTheme(); !v.empty()) return v;
  if (std::string v = GsettingsCursorTheme(); !v.empty()) return v;
  if (std::string v = KdeCursorTheme(); !v.empty()) return v;
  return "default";
}

std::vector<std::string> CursorThemeChain(std::span<const std::string> paths,
                                          const std::string& theme) {
  std::vector<std::string> chain;
  // Depth-first and pre-order: A inheriting B,C with B inheriting C gives A, B, C, then "default".
  // Only the first directory holding a non-empty Inherits for a theme is used.
  auto visit = [&](auto& self, const std::string& name, int depth) -> void {
    if (name.empty() || depth > kMaxInheritDepth) return;
    if (std::find(chain.begin(), chain.end(), name) != chain.end()) return;
    chain.push_back(name);
    for (const std::string& dir : paths) {
      const std::vector<std::string> inherits = SplitList(
          IniSectionKey(Join(Join(dir, name), "index.theme"), "Icon Theme", "Inherits"), ',');
      if (inherits.empty()) continue;
      for (const std::string& parent : inherits)
        self(self, parent, depth + 1);
      break;
    }
  };
  visit(visit, theme, 0);
  // "default" is appended last unless the chain already holds it.
  visit(visit, "default", 0);
  return chain;
}

std::optional<std::string> FindCursorFile(std::span<const std::string> paths,
                                          std::span<const std::string> chain,
                                          std::string_view name) {
  // Theme-major order: a theme earlier in the chain wins over a higher-priority directory.
  for (const std::string& theme : chain) {
    for (const std::string& dir : paths) {
      std::string candidate = Join(Join(Join(dir, theme), "cursors"), name);
      if (IsFile(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

std::vector<CursorShape> LoadCursorShapes(std::span<const std::string> paths,
                                          std::span<const std::string> chain, int nominal,
                                          const XcursorLoader& load) {
  // Names that resolve to one real file are loaded once. Failed loads are cached as nullopt and
  // skipped each time.
  std::map<std::pair<std::string, int>, std::optional<XcursorImage>> cache;
  std::vector<CursorShape> shapes;
  for (const CursorName& n : kCursorNames) {
    std::optional<std::string> file = FindCursorFile(paths, chain, n.name);
    if (!file) continue;
    std::string resolved = *file;
    char buf[PATH_MAX];
    // If realpath fails, the unresolved path serves as the key.
    if (::realpath(file->c_str(), buf) != nullptr) resolved = buf;
    auto key = std::make_pair(resolved, nominal);
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.emplace(key, load(resolved, nominal)).first;
    const std::optional<XcursorImage>& img = it->second;
    if (!img) continue;
    CursorShape s;
    s.typ = n.code;
    s.grid = AlphaGrid(img->rgba, img->width, img->height);
    // Grids that are all zero are dropped, so a blank image never becomes a shape.
    if (std::all_of(s.grid.begin(), s.grid.end(), [](uint8_t v) { return v == 0; })) continue;
    shapes.push_back(s);
  }
  // Merging runs only after every name is loaded, since it compares shapes across codes.
  CollapseMirrorCursors(shapes);
  return shapes;
}

std::vector<CursorShape> LoadHostCursorShapes(logfile::Logger& log) {
  const std::vector<std::string> paths = CursorIconPaths();
  const std::string theme = ActiveCursorTheme();
  const std::vector<std::string> chain = CursorThemeChain(paths, theme);
  std::vector<CursorShape> shapes = LoadCursorShapes(paths, chain, kShapeSize);
  // The "input: cursor theme <name> (" prefix is what the theme test looks for.
  log.Printf("input: cursor theme {} ({} shapes)", theme, shapes.size());
  return shapes;
}

}  // namespace plovik::input
