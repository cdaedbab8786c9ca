/*
 * POSIX helpers for creating a directory chain, reading a whole file and replacing a file
 * atomically. A replacement is written to a uniquely named temporary file in the same directory,
 * flushed, then renamed over the target, so readers see either the old content or the new. The
 * target's directory, taken from `DirName`, is flushed afterwards. Reads and writes retry after
 * EINTR and turn other failures into errno errors that name the operation and path.
 */
#include "appdir/files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/handle.h"

namespace plovik::appdir {

// Creates each "/"-ended prefix in turn, starting at index 1 so that the root of an absolute path
// is skipped: "a/b" creates "a", then "a/b".
Status MkdirAll(const std::string& path, mode_t mode) {
  if (path.empty()) return Errorf("mkdir: empty path");
  for (size_t i = 1; i <= path.size(); i++) {
    if (i != path.size() && path[i] != '/') continue;
    const std::string prefix = path.substr(0, i);
    // EEXIST is accepted even for a non-directory; the final stat catches that for the last
    // component and reports ENOTDIR.
    if (::mkdir(prefix.c_str(), mode) == 0 || errno == EEXIST) continue;
    return ErrnoError("mkdir " + prefix, errno);
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return ErrnoError("mkdir " + path, errno);
  if (!S_ISDIR(st.st_mode)) return ErrnoError("mkdir " + path, ENOTDIR);
  return OkStatus();
}

Result<std::string> ReadWholeFile(const std::string& path) {
  ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return ErrnoError("read " + path, errno);
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrnoError("read " + path, errno);
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

std::string DirName(std::string_view path) {
  const size_t slash = path.rfind('/');
  // "file" gives ".", "/file" gives "/", and "a/b/c" gives "a/b".
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

namespace {

Status WriteAll(int fd, std::string_view content, const std::string& path) {
  while (!content.empty()) {
    // A short write only advances the view; the loop continues until every byte is written.
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrnoError("write " + path, errno);
    content.remove_prefix(static_cast<size_t>(n));
  }
  return OkStatus();
}

}  // namespace

Status WriteFileAtomic(const std::string& path, std::string_view content, mode_t mode) {
  const std::string dir = DirName(path);
  // mkostemp fills in the Xs in place, so the buffer must be writable. Keeping the temporary file
  // beside the target keeps the rename within one directory.
  std::string tmp = path + ".tmp-XXXXXX";
  ScopedFd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (!fd.valid()) return ErrnoError("create " + tmp, errno);
  // Every early return below removes the temporary file.
  Defer remove_tmp([&] { ::unlink(tmp.c_str()); });
  // The mode is set explicitly because mkostemp creates the file as 0600.
  if (::fchmod(fd.get(), mode) != 0) return ErrnoError("chmod " + tmp, errno);
  if (Status s = WriteAll(fd.get(), content, path); !s) return s;
  if (::fsync(fd.get()) != 0) return ErrnoError("sync " + path, errno);
  // The close is checked because it can report a write error.
  if (Status s = fd.Close(); !s) return s.error().Wrap("close " + path);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return ErrnoError("rename " + path, errno);
  // After the rename the temporary name no longer exists, so the unlink must not run.
  remove_tmp.Cancel();
  // The rename itself is durable only once the directory is flushed; a failure here
  // leaves the new content in place, so it is not reported.
  if (ScopedFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); d.valid())
    ::fsync(d.get());
  return OkStatus();
}

}  // namespace plovik::appdir
