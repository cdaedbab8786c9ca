// Test helpers for files and the environment: a temporary directory removed with its
// contents, whole-file reads and writes, and a scoped environment variable.
#ifndef PLOVIK_BASE_TESTING_TEMP_DIR_H_
#define PLOVIK_BASE_TESTING_TEMP_DIR_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace plovik::testkit {

// A fresh directory under $TMPDIR (or /tmp), removed recursively by the destructor.
class TempDir {
 public:
  // Stops the program when no directory can be made (a broken test machine).
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string Join(std::string_view name) const;

 private:
  std::string path_;
};

// Reads a whole file. Error: "read <path>: <errno text>".
Result<std::string> ReadFile(const std::string& path);
// Creates or replaces a file (mode 0644). Error: "write <path>: <errno text>".
Status WriteFile(const std::string& path, std::string_view content);
// True when `path` exists (any type).
bool Exists(const std::string& path);

// Sets (or, with nullopt, unsets) an environment variable until the end of the scope,
// then restores the previous state. Not for use while other threads read the
// environment.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace plovik::testkit

#endif  // PLOVIK_BASE_TESTING_TEMP_DIR_H_
