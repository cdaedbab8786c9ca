// The host's Xcursor theme: the search path, the active theme name (environment, GTK,
// GNOME and KDE settings), the inheritance chain, and loading the well-known cursors
// of the chain as classification shapes.
#ifndef PLOVIK_HOST_INPUT_CURSOR_THEME_H_
#define PLOVIK_HOST_INPUT_CURSOR_THEME_H_

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/input/cursor_shape.h"
#include "host/input/xcursor.h"
#include "logfile/logger.h"

namespace plovik::input {

// XCURSOR_PATH's ":"-separated entries when it is set (blank entries dropped; nothing
// else then); otherwise ~/.local/share/icons and ~/.icons (with a known home) and
// "icons" under each XDG_DATA_DIRS entry ("/usr/local/share:/usr/share" by default).
std::vector<std::string> CursorIconPaths();

// The first non-empty of XCURSOR_THEME, the GTK setting, the GNOME setting, the KDE
// setting, else "default".
std::string ActiveCursorTheme();
// "gtk-cursor-theme-name" of [Settings] in gtk-4.0, then gtk-3.0 settings.ini under
// XDG_CONFIG_HOME (or ~/.config); empty without a home directory.
std::string GtkCursorTheme();
// The output of "gsettings get org.gnome.desktop.interface cursor-theme" without
// surrounding blanks and quotes; empty when it fails, prints nothing or "nil", or does
// not finish within `timeout` (it is then killed).
std::string GsettingsCursorTheme(std::chrono::milliseconds timeout = std::chrono::seconds(2));
// "cursorTheme" of [Mouse] in ~/.config/kcminputrc.
std::string KdeCursorTheme();

// The value of `key` in `[section]` of an ini-style file (names compared ignoring
// case, "#" and ";" comment lines skipped), trimmed of blanks and then quotes; the
// first match wins even when empty. Empty when the file cannot be read or has no match.
std::string IniSectionKey(const std::string& path, std::string_view section, std::string_view key);

// `theme` and its "Inherits" (from the first index.theme on the search path that lists
// any), depth first, then "default" and its own; each name once, no deeper than 8 levels
// below either start.
std::vector<std::string> CursorThemeChain(std::span<const std::string> paths,
                                          const std::string& theme);

// The first existing non-directory <dir>/<theme>/cursors/<name>, themes in chain order,
// directories in path order.
std::optional<std::string> FindCursorFile(std::span<const std::string> paths,
                                          std::span<const std::string> chain,
                                          std::string_view name);

using XcursorLoader = std::function<std::optional<XcursorImage>(const std::string& path, int)>;

// One shape per cursor name found in the chain whose bitmap has a visible pixel, with
// the name's code, mirror shapes merged. A file reached through several names (links
// are resolved) is loaded once.
std::vector<CursorShape> LoadCursorShapes(std::span<const std::string> paths,
                                          std::span<const std::string> chain, int nominal,
                                          const XcursorLoader& load = LoadXcursorRGBA);

// The active theme's shapes at size 48; logs "input: cursor theme %s (%d shapes)".
std::vector<CursorShape> LoadHostCursorShapes(logfile::Logger& log);

}  // namespace plovik::input

#endif  // PLOVIK_HOST_INPUT_CURSOR_THEME_H_
