// Launch at login: the XDG autostart entry "plovik.desktop" that starts this
// executable, written with the desktop-entry quoting rules so that any path stays one
// argument.
#ifndef PLOVIK_AUTOSTART_LAUNCH_H_
#define PLOVIK_AUTOSTART_LAUNCH_H_

#include <string>
#include <string_view>

#include "base/result.h"

namespace plovik::autostart {

// Writes (enabled) or removes the entry <config dir>/autostart/plovik.desktop for the
// running executable, symbolic links resolved. Removing a missing entry succeeds.
// Errors: "登录时启动失败: <cause>".
Status Apply(bool enabled);
// `Apply` with the entry's path and the executable given.
Status ApplyAt(bool enabled, const std::string& entry_path, std::string_view exe);

// The entry text for `exe` (mode 0644; every line ends with a line feed). Error: a
// path that is not UTF-8 cannot be written in a desktop entry.
Result<std::string> DesktopEntry(std::string_view exe);
// `path` as the first argument of an Exec value: in double quotes with `"`, `` ` ``,
// `$` and `\` escaped when it holds a reserved character (blank, quote, `$`, `;`, ...),
// every `%` doubled, and the value escapes of the file format (`\\`, `\n`, `\t`, `\r`)
// applied on top.
Result<std::string> QuoteDesktopExec(std::string_view path);

}  // namespace plovik::autostart

#endif  // PLOVIK_AUTOSTART_LAUNCH_H_
