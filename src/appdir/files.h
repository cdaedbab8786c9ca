// File helpers for the program's own small files: creating directories with their
// parents, reading a whole file, and replacing a file atomically so that a crash or a
// full disk never leaves a half-written file in place of the old one.
#ifndef PLOVIK_APPDIR_FILES_H_
#define PLOVIK_APPDIR_FILES_H_

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/result.h"

namespace plovik::appdir {

// mkdir -p: creates `path` and its missing parents with `mode` (subject to the umask).
// An existing directory is a success. Error: "mkdir <path>: <errno text>".
Status MkdirAll(const std::string& path, mode_t mode = 0755);

// The whole content of `path`. Error: "read <path>: <errno text>" (errno kept, so
// `errno_code() == ENOENT` tells a missing file).
Result<std::string> ReadWholeFile(const std::string& path);

// Replaces `path` with `content`: writes a temporary file in the same directory with
// `mode` (exactly, whatever the umask), flushes it to disk, renames it over `path` and
// flushes the directory. On any failure the old file is untouched and the temporary
// file removed. The directory must exist. Errors name the step and `path`, e.g.
// "write <path>: no space left on device".
Status WriteFileAtomic(const std::string& path, std::string_view content, mode_t mode);

// The directory part of `path` ("." when it has none, "/" for a file in the root).
std::string DirName(std::string_view path);

}  // namespace plovik::appdir

#endif  // PLOVIK_APPDIR_FILES_H_
