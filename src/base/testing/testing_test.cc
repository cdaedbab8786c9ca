/*
 * Tests the test helpers against real processes: temporary trees and their removal, environment
 * restoration, child stderr capture and reaping, and the Xvfb and D-Bus helpers, each checked by
 * running a real client against them.
 */
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/display.h"
#include "base/testing/process.h"
#include "base/testing/temp_dir.h"

namespace plovik::testkit {
namespace {

using namespace std::chrono_literals;

bool Alive(pid_t pid) {
  // Signal 0 only checks the pid, and EPERM still means it exists. A zombie also exists, so a
  // false result shows the child was reaped as well as ended.
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// Runs a command to its end and returns its output and wait status.
std::pair<std::string, int> RunToEnd(const std::vector<std::string>& argv) {
  // Standard output is merged into the stderr memfd, so the returned text holds both streams in
  // write order; a failed Spawn returns its error text with status -1.
  ChildProcess::Options opt;
  opt.merge_stdout = true;
  Result<ChildProcess> p = ChildProcess::Spawn(argv, opt);
  if (!p) return {p.error().message(), -1};
  EXPECT_TRUE(p->Wait(Ctx::Background().WithTimeout(20s)));
  return {p->Stderr(), p->status()};
}

TEST(TempDir, RemovesItsTree) {
  std::string path;
  {
    TempDir dir;
    path = dir.path();
    ASSERT_TRUE(WriteFile(dir.Join("a.txt"), "hello"));
    // The nested directory checks that removal is recursive and not limited to top-level files.
    ASSERT_EQ(::mkdir(dir.Join("sub").c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(dir.Join("sub/b.txt"), "x"));
    EXPECT_EQ(*ReadFile(dir.Join("a.txt")), "hello");
  }
  EXPECT_FALSE(Exists(path));
  Result<std::string> missing = ReadFile(path + "/a.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "read " + path + "/a.txt: no such file or directory");
}

TEST(ScopedEnv, RestoresSetAndUnsetVariables) {
  ::setenv("PLOVIK_TEST_A", "old", 1);
  ::unsetenv("PLOVIK_TEST_B");
  {
    // Covers both restore paths: A existed and is unset in scope, B was absent and is set.
    ScopedEnv a("PLOVIK_TEST_A", std::nullopt);
    ScopedEnv b("PLOVIK_TEST_B", "new");
    EXPECT_EQ(std::getenv("PLOVIK_TEST_A"), nullptr);
    EXPECT_STREQ(std::getenv("PLOVIK_TEST_B"), "new");
  }
  EXPECT_STREQ(std::getenv("PLOVIK_TEST_A"), "old");
  EXPECT_EQ(std::getenv("PLOVIK_TEST_B"), nullptr);
  ::unsetenv("PLOVIK_TEST_A");
}

TEST(ChildProcess, KeepsStderrAndIsReapedWhenDropped) {
  pid_t pid;
  {
    // exec makes sleep the spawned pid itself, so the SIGTERM from Stop reaches the process
    // holding that pid.
    Result<ChildProcess> p = ChildProcess::Spawn({"sh", "-c", "echo oops >&2; exec sleep 600"});
    ASSERT_TRUE(p) << p.error().message();
    pid = p->pid();
    // A 50 ms deadline expires long before the sleep ends, so Wait fails and the child is still
    // running.
    EXPECT_FALSE(p->Wait(Ctx::Background().WithTimeout(50ms)));
    EXPECT_FALSE(p->Exited());
  }
  EXPECT_FALSE(Alive(pid)) << "the owner ends and reaps its child";
  auto [out, status] = RunToEnd({"sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(out, "out\nerr\n");
  EXPECT_EQ(DescribeStatus(status), "exit status 3");
  // The error text comes from the error number posix_spawnp returns when PATH has no such program.
  Result<ChildProcess> none = ChildProcess::Spawn({"plovik-no-such-program"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "spawn plovik-no-such-program: no such file or directory");
}

TEST(Xvfb, StartsOnFreeDisplaysWithScreenSizeAndStops) {
  Result<std::unique_ptr<Xvfb>> a = Xvfb::Start({"-screen", "0", "320x240x24"});
  ASSERT_TRUE(a) << a.error().message();
  Result<std::unique_ptr<Xvfb>> b = Xvfb::Start();
  ASSERT_TRUE(b) << b.error().message();
  // Two servers started together must get different displays.
  EXPECT_NE((*a)->display(), (*b)->display());
  auto [info, status] = RunToEnd({"xdpyinfo", "-display", (*a)->display()});
  EXPECT_EQ(DescribeStatus(status), "exit status 0") << info;
  EXPECT_NE(info.find("dimensions:    320x240 pixels"), std::string::npos) << info;
  const pid_t pid = (*a)->pid();
  // Resetting the pointer destroys the server, after which its process must be gone.
  a->reset();
  EXPECT_FALSE(Alive(pid));
}

TEST(Xvfb, ReportsAFailedStart) {
  Result<std::unique_ptr<Xvfb>> x = Xvfb::Start({"-no-such-option"});
  ASSERT_FALSE(x);
  // rfind at position 0 is a prefix check; text after the prefix is not compared.
  EXPECT_EQ(x.error().message().rfind("xvfb: exited during start-up (exit status 1)", 0), 0u)
      << x.error().message();
}

TEST(DbusSession, AnswersOnItsPrivateAddress) {
  Result<std::unique_ptr<DbusSession>> bus = DbusSession::Start();
  ASSERT_TRUE(bus) << bus.error().message();
  // The same prefix check, requiring a unix socket address.
  EXPECT_EQ((*bus)->address().rfind("unix:", 0), 0u) << (*bus)->address();
  auto [out, status] = RunToEnd({"dbus-send", "--bus=" + (*bus)->address(), "--print-reply",
                                 "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus.GetId"});
  EXPECT_EQ(DescribeStatus(status), "exit status 0") << out;
  const pid_t pid = (*bus)->pid();
  bus->reset();
  EXPECT_FALSE(Alive(pid));
}

}  // namespace
}  // namespace plovik::testkit
