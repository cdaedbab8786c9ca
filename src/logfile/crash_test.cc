/*
 * Death tests that crash a child process in three ways and check the crash.log it leaves: a start
 * line with quoted arguments, the signal header, the crashing thread's stack, one answered stack
 * per parked thread and the closing line. CrashWithThreads parks three named threads in a wait
 * that never ends, then crashes a fourth; ExpectReport holds the checks the three crash tests
 * share. Further tests check that start lines append across processes and that ProcessArgs drops
 * the program name.
 */
#include "logfile/crash.h"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <latch>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/check.h"
#include "base/testing/temp_dir.h"

// Exported (the test links with -rdynamic) so that the stacks name them.
extern "C" [[gnu::noinline]] void PlovikTestCrashNow(int how) {
  // how selects the crash: 0 writes through a null pointer for SIGSEGV, 1 fails a check, and
  // anything else throws out of the thread, which reaches std::terminate.
  if (how == 0) {
    volatile int* p = nullptr;
    *p = 1;
  } else if (how == 1) {
    PLOVIK_CHECK(false, "check failed: crash test");
  } else {
    throw std::runtime_error("kaboom");
  }
}

extern "C" [[gnu::noinline]] void PlovikTestParkedWorker(std::latch* started) {
  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock lk(mu);
  started->count_down();
  // The predicate is always false, so the thread stays in this frame and its stack names this
  // function.
  cv.wait(lk, [] { return false; });
}

namespace plovik::logfile {
namespace {

using testing::HasSubstr;
using testkit::ReadFile;
using testkit::TempDir;

// Starts three parked threads, then crashes in a fourth thread named "crasher".
[[noreturn]] void CrashWithThreads(const std::string& dir, int how) {
  // The second argument holds a space and quotes, to check the escaping in the start line.
  CaptureCrashesTo(dir, {"--tray", "a \"b\""});
  std::latch started(3);
  std::vector<std::thread> parked;
  for (int i = 1; i <= 3; i++) {
    parked.emplace_back([&started] { PlovikTestParkedWorker(&started); });
    pthread_setname_np(parked.back().native_handle(), ("parked-" + std::to_string(i)).c_str());
  }
  // Waiting for all three ensures they are inside PlovikTestParkedWorker before the crash.
  started.wait();
  // The parked threads are never joined; the crash ends the process first.
  std::jthread crasher([how] {
    pthread_setname_np(pthread_self(), "crasher");
    PlovikTestCrashNow(how);
  });
  crasher.join();
  ::_exit(0);  // not reached
}

class CrashCaptureDeathTest : public testing::Test {
 protected:
  // The default "fast" style forks at the statement, so the parent's temporary
  // directory is the child's too.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }

  // Checks the report of a crash in "crasher" with three parked threads.
  // `named_crash`: the crashing frame is named (a noreturn call's return address may
  // point past its function, so only the faulting case is checked).
  void ExpectReport(const std::string& log, const std::string& first, bool named_crash) {
    // The start line's date and time, then the arguments joined by a space and quoted with the
    // inner quotes escaped.
    EXPECT_THAT(log, testing::ContainsRegex(
                         R"(^[0-9/]{10} [0-9:.]{15} start pid=[0-9]+ args="--tray a \\"b\\""
)"));
    EXPECT_THAT(log, HasSubstr(first));
    EXPECT_THAT(log, testing::ContainsRegex(R"(thread [0-9]+ "crasher" \(crashed\):
)"));
    for (const char* name : {"parked-1", "parked-2", "parked-3"})
      EXPECT_THAT(log, testing::ContainsRegex(std::string("thread [0-9]+ \"") + name + "\":\n"));
    if (named_crash) {
      EXPECT_THAT(log, HasSubstr("(PlovikTestCrashNow+0x"));
    }
    EXPECT_THAT(log, HasSubstr("(PlovikTestParkedWorker+0x"));
    EXPECT_THAT(log, testing::EndsWith("end of crash report\n"));
    // Every parked thread must answer within its wait, so no silent-thread line may appear.
    EXPECT_THAT(log, testing::Not(HasSubstr("did not answer")));
  }
};

TEST_F(CrashCaptureDeathTest, SegfaultReportsEveryThreadsStack) {
  TempDir dir;
  EXPECT_EXIT(CrashWithThreads(dir.path(), 0), testing::KilledBySignal(SIGSEGV),
              "fatal signal SIGSEGV \\(11\\) at address 0x0");
  Result<std::string> log = ReadFile(dir.Join("crash.log"));
  ASSERT_TRUE(log) << log.error().message();
  ExpectReport(*log, "fatal signal SIGSEGV (11) at address 0x0 pid=", true);
}

TEST_F(CrashCaptureDeathTest, AbortReportsTheStacks) {
  TempDir dir;
  EXPECT_EXIT(CrashWithThreads(dir.path(), 1), testing::KilledBySignal(SIGABRT),
              "check failed: crash test");
  Result<std::string> log = ReadFile(dir.Join("crash.log"));
  ASSERT_TRUE(log);
  // An abort is sent, not a fault, so the header has no address.
  ExpectReport(*log, "fatal signal SIGABRT (6) pid=", false);
}

TEST_F(CrashCaptureDeathTest, UnhandledExceptionIsNamed) {
  TempDir dir;
  EXPECT_EXIT(CrashWithThreads(dir.path(), 2), testing::KilledBySignal(SIGABRT),
              "unhandled exception: kaboom");
  Result<std::string> log = ReadFile(dir.Join("crash.log"));
  ASSERT_TRUE(log);
  // The terminate line comes first, then the SIGABRT report that abort triggers.
  EXPECT_THAT(*log, testing::ContainsRegex(R"([0-9:.]{15} unhandled exception: kaboom
[0-9/]{10} [0-9:.]{15} fatal signal SIGABRT)"));
  ExpectReport(*log, "fatal signal SIGABRT (6) pid=", false);
}

TEST_F(CrashCaptureDeathTest, StartLinesAppend) {
  TempDir dir;
  for (int i = 0; i < 2; i++) {
    EXPECT_EXIT(
        {
          CaptureCrashesTo(dir.path(), {});
          ::_exit(0);
        },
        testing::ExitedWithCode(0), "");
  }
  Result<std::string> log = ReadFile(dir.Join("crash.log"));
  ASSERT_TRUE(log);
  // Two child processes each add one start line: a 26-character timestamp, the pid and empty
  // arguments.
  EXPECT_THAT(*log, testing::MatchesRegex(R"((.{26} start pid=[0-9]+ args=""
){2})"));
}

TEST(ProcessArgs, AreTheArgumentsAfterTheProgramName) {
  std::vector<std::string> want = testing::internal::GetArgvs();
  // GetArgvs includes the program name, which ProcessArgs leaves out.
  want.erase(want.begin());
  EXPECT_EQ(ProcessArgs(), want);
}

}  // namespace
}  // namespace plovik::logfile
