/*
 * Builds, writes or removes the XDG autostart entry for the running executable. Apply finds the
 * path through /proc/self/exe and realpath, and ApplyAt creates the directory and writes the entry
 * atomically with mode 0644. QuoteDesktopExec quotes the path in two layers: Exec quoting and `%`
 * doubling first, then the key-file value escapes. Apply wraps every error in one fixed
 * user-facing prefix.
 */
#include "autostart/launch.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "appdir/appdir.h"
#include "appdir/files.h"
#include "base/handle.h"
#include "base/text.h"
#include "base/unicode.h"

namespace plovik::autostart {
namespace {

// Characters that make the Exec value need double quotes; a path without any of them is written
// unquoted.
bool Reserved(char c) {
  return std::string_view(" \t\n\r\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos;
}

// DecodeUtf8 yields a negative rune for an invalid sequence, and otherwise its byte length n, so i
// always advances by whole characters.
bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto [r, n] = DecodeUtf8(s, i);
    if (r < 0) return false;
    i += static_cast<size_t>(n);
  }
  return true;
}

// Escapes of the file format's string values, applied after the Exec quoting.
void AppendValueChar(std::string& out, char c) {
  switch (c) {
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\r':
      out += "\\r";
      break;
    default:
      out += c;
  }
}

Result<std::string> ExecutablePath() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n < 0) return ErrnoError("readlink /proc/self/exe", errno);
  if (static_cast<size_t>(n) >= sizeof buf) return Errorf("readlink /proc/self/exe: path too long");
  std::string exe(buf, static_cast<size_t>(n));
  Unique<char, ::free> real(::realpath(exe.c_str(), nullptr));
  // If realpath fails, the unresolved link target is used instead of failing.
  return real ? std::string(real.get()) : exe;
}

}  // namespace

Result<std::string> QuoteDesktopExec(std::string_view path) {
  if (!ValidUtf8(path) || path.find('\0') != std::string_view::npos)
    return Errorf("executable path {} is not valid UTF-8", Quote(path));
  bool quote = false;
  for (char c : path)
    quote = quote || Reserved(c);
  std::string out;
  if (quote) out += '"';
  for (char c : path) {
    // `%` starts a field code in Exec, so it is doubled whether or not the path is quoted.
    if (c == '%') {
      out += "%%";
      continue;
    }
    // Inside quotes a backslash goes before these four characters, and AppendValueChar then
    // doubles it; for example, `$` is written as `\\$`.
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) AppendValueChar(out, '\\');
    AppendValueChar(out, c);
  }
  if (quote) out += '"';
  return out;
}

Result<std::string> DesktopEntry(std::string_view exe) {
  Result<std::string> exec = QuoteDesktopExec(exe);
  if (!exec) return exec.error();
  return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Plovik\nComment=Plovik\nExec=" +
         *exec + "\nTerminal=false\nCategories=Network;\nX-GNOME-Autostart-enabled=true\n";
}

Status ApplyAt(bool enabled, const std::string& entry_path, std::string_view exe) {
  if (!enabled) {
    // A missing entry already means disabled, so ENOENT counts as success.
    if (::unlink(entry_path.c_str()) != 0 && errno != ENOENT)
      return ErrnoError("remove " + entry_path, errno);
    return OkStatus();
  }
  Result<std::string> text = DesktopEntry(exe);
  if (!text) return text.error();
  if (Status s = appdir::MkdirAll(appdir::DirName(entry_path), 0755); !s) return s;
  return appdir::WriteFileAtomic(entry_path, *text, 0644);
}

Status Apply(bool enabled) {
  auto fail = [](const Error& e) { return e.Wrap("登录时启动失败"); };
  Result<std::string> dir = appdir::ConfigDir();
  if (!dir) return fail(dir.error());
  const std::string entry = *dir + "/autostart/plovik.desktop";
  // Stays empty when disabling; ApplyAt does not read it on that branch.
  std::string exe;
  if (enabled) {
    Result<std::string> path = ExecutablePath();
    if (!path) return fail(path.error());
    exe = std::move(*path);
  }
  if (Status s = ApplyAt(enabled, entry, exe); !s) return fail(s.error());
  return OkStatus();
}

}  // namespace plovik::autostart
