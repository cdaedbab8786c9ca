/*
 * Creates a private temporary directory and removes it depth-first, writes whole files, and swaps
 * an environment variable for the lifetime of a ScopedEnv.
 */
#include "base/testing/temp_dir.h"

#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "appdir/files.h"
#include "base/check.h"
#include "base/handle.h"

namespace plovik::testkit {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; mkdtemp replaces the X's in place, so tmpl becomes the new
  // path.
  std::string tmpl =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/plovik_test_XXXXXX";
  PLOVIK_CHECK(::mkdtemp(tmpl.data()) != nullptr, "testing: mkdtemp failed");
  path_ = tmpl;
}

// FTW_DEPTH visits entries before their directory so each directory is empty when removed,
// FTW_PHYS removes symbolic links instead of following them, and removal errors are ignored so the
// walk goes on.
TempDir::~TempDir() {
  ::nftw(
      path_.c_str(),
      [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p) == 0 ? 0 : 0; },
      16, FTW_DEPTH | FTW_PHYS);
}

std::string TempDir::Join(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

Result<std::string> ReadFile(const std::string& path) {
  return appdir::ReadWholeFile(path);
}

Status WriteFile(const std::string& path, std::string_view content) {
  ScopedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return ErrnoError("write " + path, errno);
  // Loops over partial writes and retries on EINTR; the Close status is returned so a failing
  // close is reported too.
  while (!content.empty()) {
    const ssize_t n = ::write(fd.get(), content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrnoError("write " + path, errno);
    content.remove_prefix(static_cast<size_t>(n));
  }
  return fd.Close();
}

bool Exists(const std::string& path) {
  struct stat st {};
  // lstat makes a dangling symbolic link count as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The old value is copied now because setenv may invalidate the pointer getenv returned.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace plovik::testkit
