/*
 * Resolves the program's directories from HOME and XDG_CONFIG_HOME on every call, so an
 * environment change takes effect on the next call. Only `LogDir` touches the disk. Each
 * configuration path adds one component to the one below it.
 */
#include "appdir/appdir.h"

#include <cerrno>
#include <cstdlib>

#include "appdir/files.h"

namespace plovik::appdir {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

}  // namespace

std::string LogDir() {
  std::string home = Env("HOME");
  if (home.empty()) return "";
  std::string dir = home + "/" + kAppName + "/log";
  (void)MkdirAll(dir);  // a failure to create is the caller's to notice
  return dir;
}

Result<std::string> ConfigDir() {
  std::string xdg = Env("XDG_CONFIG_HOME");
  if (!xdg.empty()) {
    // Only a leading "/" counts as absolute; a relative value is an error, not a reason to fall
    // back to HOME.
    if (xdg.front() != '/') return Errorf("path in $XDG_CONFIG_HOME is relative");
    return xdg;
  }
  std::string home = Env("HOME");
  if (home.empty()) return Errorf("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return home + "/.config";
}

Result<std::string> AppConfigDir() {
  Result<std::string> dir = ConfigDir();
  if (!dir) return dir.error();
  return *dir + "/" + kAppName;
}

Result<std::string> StoreFile() {
  Result<std::string> dir = AppConfigDir();
  if (!dir) return dir.error();
  return *dir + "/store.json";
}

}  // namespace plovik::appdir
