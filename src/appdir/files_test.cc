/*
 * Tests the atomic write, the parent-creating mkdir and the whole-file read against a scratch
 * directory. It checks the results on disk: content, permission bits, and the number of directory
 * entries, which shows that no temporary file was left behind.
 */
#include "appdir/files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"

namespace plovik::appdir {
namespace {

// Permission bits of `path`, masked with 07777 so that the file-type bits stay out of comparisons
// such as 0600.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Counts entries other than "." and "..", so a count of 1 means only the target file remains.
int EntryCount(const std::string& dir) {
  int n = 0;
  DIR* d = ::opendir(dir.c_str());
  while (struct dirent* e = ::readdir(d)) {
    if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") n++;
  }
  ::closedir(d);
  return n;
}

TEST(WriteFileAtomic, ReplacesContentWithExactModeAndLeavesNoTemporaryFile) {
  testkit::TempDir dir;
  const std::string path = dir.Join("f.json");
  ASSERT_TRUE(testkit::WriteFile(path, "old"));
  // 0644 differs from the requested 0600, so the later mode check shows the mode was set by the
  // write and not inherited from the old file.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_TRUE(WriteFileAtomic(path, "new content", 0600));
  EXPECT_EQ(*ReadWholeFile(path), "new content");
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(EntryCount(dir.path()), 1);
}

TEST(WriteFileAtomic, KeepsTheOldFileWhenTheRenameFails) {
  testkit::TempDir dir;
  // A directory in the file's place makes the final rename fail after the temporary
  // file was written: the old entry must survive and the temporary file go away.
  const std::string path = dir.Join("busy");
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  ASSERT_TRUE(testkit::WriteFile(path + "/keep", "x"));
  Status s = WriteFileAtomic(path, "new", 0600);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message().rfind("rename " + path + ": ", 0), 0u) << s.error().message();
  EXPECT_EQ(*ReadWholeFile(path + "/keep"), "x");
  EXPECT_EQ(EntryCount(dir.path()), 1);
}

TEST(MkdirAll, CreatesParentsAndReportsAFileInTheWay) {
  testkit::TempDir dir;
  // A fixed umask of 022 makes the 0755 default come out as exactly 0755; the old umask is
  // restored right after.
  const mode_t old_umask = ::umask(022);
  ASSERT_TRUE(MkdirAll(dir.Join("a/b/c")));
  ::umask(old_umask);
  EXPECT_EQ(ModeOf(dir.Join("a/b")), 0755u);
  ASSERT_TRUE(MkdirAll(dir.Join("a/b/c")));  // existing: fine
  ASSERT_TRUE(testkit::WriteFile(dir.Join("file"), ""));
  // "file" is a regular file, so making a directory below it fails with ENOTDIR.
  Status s = MkdirAll(dir.Join("file/sub"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().errno_code(), ENOTDIR);
}

TEST(ReadWholeFile, KeepsTheErrnoOfAMissingFile) {
  testkit::TempDir dir;
  Result<std::string> r = ReadWholeFile(dir.Join("missing"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().errno_code(), ENOENT);
  EXPECT_EQ(DirName("/a/b.json"), "/a");
  EXPECT_EQ(DirName("b.json"), ".");
}

}  // namespace
}  // namespace plovik::appdir
