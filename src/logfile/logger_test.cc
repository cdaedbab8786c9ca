/*
 * Tests the loggers, the buckets' and memory watch's use of them, and the memory figures. Messages
 * strips each line's timestamp with kLine and fails on any line without one, so expectations
 * compare bare messages. Tests that touch the process-wide role loggers run inside EXPECT_EXIT
 * children, with HOME or the working directory pointed at a temporary directory; the parent then
 * reads the files the child left.
 */
#include "logfile/logger.h"

#include <unistd.h>

#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "logfile/bucket.h"
#include "logfile/crash.h"
#include "logfile/memwatch.h"

namespace plovik::logfile {
namespace {

using namespace std::chrono_literals;
using testkit::Exists;
using testkit::ReadFile;
using testkit::TempDir;

// The capture group is the message after the single blank that ends the timestamp.
const std::regex kLine(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} (.*))");

// The messages of a log file without their timestamps; fails on a malformed line.
std::vector<std::string> Messages(const std::string& path) {
  std::vector<std::string> out;
  Result<std::string> text = ReadFile(path);
  if (!text) return out;
  std::string_view rest = *text;
  EXPECT_TRUE(rest.empty() || rest.back() == '\n') << path;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    const std::string line(rest.substr(0, nl));
    // When no break follows, the remainder is the last line and is consumed whole.
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    std::smatch m;
    if (!std::regex_match(line, m, kLine)) {
      ADD_FAILURE() << "malformed line: " << line;
      continue;
    }
    out.push_back(m[1]);
  }
  return out;
}

TEST(Logger, PrefixesDateAndMicrosecondsAndAddsOneLineBreak) {
  TempDir dir;
  const std::string path = dir.Join("x.log");
  {
    Logger log = Logger::OpenFile(path);
    log.Write("plain");
    log.Write("ends with break\n");
    log.Printf("host: {} {}", "port", 9999);
  }
  // The message that already ends in a break yields no empty line, so three writes give three
  // lines.
  EXPECT_EQ(Messages(path),
            (std::vector<std::string>{"plain", "ends with break", "host: port 9999"}));
  // Appends to what is there.
  Logger again = Logger::OpenFile(path);
  again.Write("more");
  // The reopened file keeps the three earlier lines, so one more write makes 4.
  EXPECT_EQ(Messages(path).size(), 4u);
}

TEST(Logger, ConcurrentLinesNeverInterleave) {
  TempDir dir;
  const std::string path = dir.Join("x.log");
  Logger log = Logger::OpenFile(path);
  {
    // The writers are jthreads, so leaving the block joins them before the file is read.
    std::vector<std::jthread> writers;
    for (int t = 0; t < 4; t++) {
      writers.emplace_back([&log, t] {
        for (int i = 0; i < 500; i++)
          log.Printf("writer {} line {} {}", t, i, std::string(100, 'x'));
      });
    }
  }
  const std::vector<std::string> lines = Messages(path);
  // 4 writers times 500 lines; interleaved writes would break a line's shape or change the count.
  ASSERT_EQ(lines.size(), 2000u);
  for (const std::string& l : lines)
    EXPECT_THAT(l, testing::MatchesRegex("writer [0-3] line [0-9]+ x{100}"));
}

TEST(Logger, FallsBackToStandardError) {
  // The directory does not exist, so the open fails and Write must use standard error.
  Logger log = Logger::OpenFile("/nonexistent-dir/x.log");
  testing::internal::CaptureStderr();
  log.Write("to stderr");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, testing::MatchesRegex(R"([0-9]{4}/[0-9]{2}/[0-9]{2} .* to stderr
)"));
}

// The role loggers are process-wide, so these run in child processes.
class RoleLoggersDeathTest : public testing::Test {
 protected:
  // The default "fast" style forks at the statement, so the parent's temporary
  // directory is the child's too.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};

// With HOME set, the files must appear under HOME/plovik/log; with HOME unset, they go in the
// working directory the child changed to.
TEST_F(RoleLoggersDeathTest, FilesGoToTheLogDirOrTheWorkingDirectory) {
  struct Case {
    bool home;
    std::string sub;
  } cases[] = {{true, "/plovik/log"}, {false, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home ? "HOME set" : "HOME unset");
    TempDir dir;
    // Inside the child, exit code 2 means chdir failed. Exit code 3 means either a role other than
    // "host" did not get the client logger or ActiveLogDir returned a different string on each
    // call.
    EXPECT_EXIT(
        {
          if (c.home) {
            ::setenv("HOME", dir.path().c_str(), 1);
          } else {
            ::unsetenv("HOME");
          }
          if (::chdir(dir.path().c_str()) != 0) ::_exit(2);
          Main().Write("main line");
          Host().Write("host line");
          ForRole("host").Write("host role");
          ForRole("HOST").Write("client role");
          Capture().Write("capture line");
          CaptureCrashes();
          ::_exit(&ForRole("viewer") == &Client() && &ActiveLogDir() == &ActiveLogDir() ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
    const std::string logs = dir.path() + c.sub;
    EXPECT_EQ(Messages(logs + "/plovik.log"), (std::vector<std::string>{"main line"}));
    EXPECT_EQ(Messages(logs + "/host.log"), (std::vector<std::string>{"host line", "host role"}));
    EXPECT_EQ(Messages(logs + "/client.log"), (std::vector<std::string>{"client role"}));
    EXPECT_EQ(Messages(logs + "/capture.log"), (std::vector<std::string>{"capture line"}));
    // CaptureCrashes must have written exactly one start line to crash.log beside the role logs.
    const std::vector<std::string> crash = Messages(logs + "/crash.log");
    ASSERT_EQ(crash.size(), 1u);
    EXPECT_THAT(crash[0], testing::MatchesRegex(R"(start pid=[0-9]+ args=".*")"));
  }
}

TEST_F(RoleLoggersDeathTest, BucketsOpenTheFilesWithTheirFirstLine) {
  TempDir dir;
  // The child exits with 4 if plovik.log exists before any call that writes a line.
  EXPECT_EXIT(
      {
        ::setenv("HOME", dir.path().c_str(), 1);
        Count("client", "frame_in");
        Record("main", "layout", 10ms);
        Record("nosuch", "layout", 50ms);  // unknown buckets do nothing
        if (Exists(dir.path() + "/plovik/log/plovik.log")) ::_exit(4);
        Record("main", "frame", 40ms, "ops=12");
        ::_exit(0);
      },
      testing::ExitedWithCode(0), "");
  // Only the 40 ms frame record shows up; the count, the 10 ms record and the unknown bucket add
  // nothing.
  EXPECT_EQ(Messages(dir.path() + "/plovik/log/plovik.log"),
            (std::vector<std::string>{"perf[main] SLOW frame 40ms ops=12"}));
}

TEST_F(RoleLoggersDeathTest, MemoryWatchStartsOnceAndWritesToTheHostLog) {
  TempDir dir;
  const std::string host = dir.path() + "/plovik/log/host.log";
  EXPECT_EXIT(
      {
        ::setenv("HOME", dir.path().c_str(), 1);
        StartMemoryWatch(5ms);
        StartMemoryWatch(1h);  // ignored: the first interval stays
        const Ctx ctx = Ctx::Background().WithTimeout(20s);
        while (!ctx.Done()) {
          Result<std::string> text = ReadFile(host);
          size_t lines = 0;
          // Counts occurrences of "mem: "; p++ steps past each match so the next find moves on.
          for (size_t p = 0; text && (p = text->find("mem: ", p)) != std::string::npos; p++)
            lines++;
          // Three lines well within the 20 s limit show that the 5 ms interval won over the later
          // 1 h one.
          if (lines >= 3) ::_exit(0);
          (void)ctx.SleepFor(5ms);
        }
        ::_exit(5);
      },
      testing::ExitedWithCode(0), "");
  for (const std::string& m : Messages(host)) {
    EXPECT_THAT(
        m, testing::MatchesRegex("mem: alloc=[0-9.]+[KMGTP]?B sys=[0-9.]+[KMGTP]?B heapObjects=0 "
                                 "threads=[0-9]+ gc=0"));
  }
}

TEST(MemoryLine, WritesTheFiveFiguresInOrder) {
  MemStats m;
  m.heap_in_use = 1536;
  m.sys = 3 << 20;
  m.threads = 7;
  // 1536 bytes is 1.5 times 1024, shown as 1.5KB; 3 << 20 is three mebibytes, shown as 3.0MB.
  EXPECT_EQ(MemoryLine(m), "mem: alloc=1.5KB sys=3.0MB heapObjects=0 threads=7 gc=0");
  m.heap_in_use = 1023;
  // 1023 is below 1024, so it stays in plain bytes.
  EXPECT_EQ(MemoryLine(m), "mem: alloc=1023B sys=3.0MB heapObjects=0 threads=7 gc=0");
}

TEST(ReadMemStats, CountsThreadsAndMemory) {
  const MemStats before = ReadMemStats();
  EXPECT_GT(before.sys, 0u);
  EXPECT_GT(before.heap_in_use, 0u);
  std::atomic<bool> go{false};
  {
    std::jthread a([&] { go.wait(false); }), b([&] { go.wait(false); });
    // Both threads are blocked in go.wait, so at least two more threads are counted.
    EXPECT_GE(ReadMemStats().threads, before.threads + 2);
    // The threads are released before the block ends, because leaving the block joins them.
    go = true;
    go.notify_all();
  }
}

TEST(RunMemoryWatch, WaitsThirtySecondsByDefaultBeforeEachLine) {
  TempDir dir;
  Logger out = Logger::OpenFile(dir.Join("host.log"));
  // Zero and negative intervals both fall back to 30 s; 2 s is used as given.
  for (auto [interval, want] : {std::pair{0ns, Clock::duration(30s)},
                                std::pair{std::chrono::nanoseconds(-1), Clock::duration(30s)},
                                std::pair{std::chrono::nanoseconds(2s), Clock::duration(2s)}}) {
    std::vector<Clock::duration> waits;
    size_t lines_at_first_wait = 99;
    RunMemoryWatch(Ctx::Background(), interval, out, [&](const Ctx&, Clock::duration d) -> Status {
      if (waits.empty()) lines_at_first_wait = Messages(dir.Join("host.log")).size();
      waits.push_back(d);
      // The third wait ends the loop, so each run writes two lines, one after each of the first
      // two waits.
      if (waits.size() == 3) return Error(kCanceled);
      return OkStatus();
    });
    EXPECT_EQ(waits, (std::vector<Clock::duration>{want, want, want}));
    // Runs start with 0, 2 and 4 lines in the file; an odd count would mean a line came before the
    // first wait.
    EXPECT_EQ(lines_at_first_wait % 2, 0u) << "no line before the first wait";
  }
  // Three runs of two lines each make 6.
  EXPECT_EQ(Messages(dir.Join("host.log")).size(), 6u);
}

}  // namespace
}  // namespace plovik::logfile
