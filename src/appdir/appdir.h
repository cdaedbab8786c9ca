// The program's places on disk: the log directory under the home directory and the
// store file under the user's configuration directory.
#ifndef PLOVIK_APPDIR_APPDIR_H_
#define PLOVIK_APPDIR_APPDIR_H_

#include <string>

#include "base/result.h"

namespace plovik::appdir {

// The application directory name.
inline constexpr const char* kAppName = "plovik";

// $HOME/plovik/log, created with its missing parents (mode 0755) on every call; a
// failure to create is ignored. Empty when HOME is unset or empty.
std::string LogDir();

// The user's configuration directory: $XDG_CONFIG_HOME when it is an absolute path,
// else $HOME/.config. Error "neither $XDG_CONFIG_HOME nor $HOME are defined" (or
// "path in $XDG_CONFIG_HOME is relative") when there is none. Creates nothing.
Result<std::string> ConfigDir();

// <ConfigDir>/plovik/store.json; the ConfigDir error unchanged. Creates nothing.
Result<std::string> StoreFile();

// <ConfigDir>/plovik; the ConfigDir error unchanged. Creates nothing.
Result<std::string> AppConfigDir();

}  // namespace plovik::appdir

#endif  // PLOVIK_APPDIR_APPDIR_H_
