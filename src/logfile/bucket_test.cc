/*
 * Tests of Bucket against a temporary log file, with the wall clock a field the test moves by
 * hand. Make starts each bucket's period at now_, so a summary appears only after a test adds more
 * than a second to now_. Lines reads the file back and strips the timestamp prefix from each
 * message.
 */
#include "logfile/bucket.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace plovik::logfile {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// A bucket writing into a temporary file, driven by a hand-set wall clock.
class BucketTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/bucket_test_XXXXXX";
    // mkstemp replaces the X characters, creates the file and returns an open descriptor that the
    // Logger takes over.
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    path_ = tmpl;
    logger_ = std::make_unique<Logger>(ScopedFd(fd));
  }
  void TearDown() override { unlink(path_.c_str()); }

  std::unique_ptr<Bucket> Make(const char* tag) {
    // The lambda captures this, so every clock read sees later changes to now_.
    return std::make_unique<Bucket>(
        tag, logger_.get(), [this] { return now_; }, now_);
  }

  // The messages written so far, without their timestamps.
  std::vector<std::string> Lines() {
    std::ifstream in(path_);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) {
      // "yyyy/mm/dd hh:mm:ss.uuuuuu " is 27 characters.
      EXPECT_GE(l.size(), 27u);
      EXPECT_EQ(l[4], '/');
      EXPECT_EQ(l[19], '.');
      // The separator checks at positions 4 and 19 confirm the prefix shape before it is cut off.
      out.push_back(l.substr(27));
    }
    return out;
  }

  std::string path_;
  std::unique_ptr<Logger> logger_;
  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
};

TEST_F(BucketTest, SlowLinesStartAtThirtyThreeMilliseconds) {
  auto b = Make("capture");
  b->Add("encode", 33ms, 1, "kf=1", true);
  // One nanosecond under 33 ms, so no SLOW line. The 5 s loop sample is not slow-eligible, and no
  // summary appears because now_ never moves.
  b->Add("encode", nanoseconds(32999999), 1, {}, true);
  b->Add("loop", 5s, 1, {}, false);
  // 41236500 ns is written as 41.237ms, rounded to the microsecond.
  b->Add("grab", nanoseconds(41236500), 1, {}, true);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"perf[capture] SLOW encode 33ms kf=1",
                                               "perf[capture] SLOW grab 41.237ms"}));
}

TEST_F(BucketTest, CountsSummariseAfterMoreThanASecond) {
  auto b = Make("client");
  for (int i = 0; i < 3; i++)
    b->Add("frame_in", 0ns, 1, {}, false);
  now_ += 1s;  // one second is more than 999999999 ns
  b->Add("frame_in", 0ns, 1, {}, false);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"perf[client] frame_in n=4"}));
  now_ += 500ms;
  // Only 500 ms after the previous summary, so this sample stays in the map and the file still
  // holds one line.
  b->Add("frame_in", 0ns, 1, {}, false);
  EXPECT_EQ(Lines().size(), 1u) << "at most one summary per second";
}

TEST_F(BucketTest, SummaryHasAverageAndMaxRoundedToMicroseconds) {
  auto b = Make("capture");
  b->Add("encode", nanoseconds(10000400), 1, {}, true);
  now_ += 2s;
  // The average is (10000400 + 20000700) / 2 = 15000550 ns, shown as 15.001ms; the max, 20000700
  // ns, shows as 20.001ms.
  b->Add("encode", nanoseconds(20000700), 1, {}, true);
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{"perf[capture] encode n=2 avg=15.001ms max=20.001ms"}));
}

TEST_F(BucketTest, IdleCapturePeriodsAreDiscarded) {
  auto b = Make("capture");
  b->Add("acquire", 2ms, 1, {}, false);
  b->Add("static_enter", 0ns, 1, {}, false);
  now_ += 2s;
  // All three names are idle ones, so the summary this Add triggers is discarded.
  b->Add("no_new_frame", 0ns, 1, {}, false);
  EXPECT_TRUE(Lines().empty());
  // The discarded statistics are gone: the next period starts from zero.
  b->Add("acquire", 2ms, 1, {}, false);
  b->Add("encode", 4ms, 1, {}, true);
  now_ += 2s;
  // acquire counts two here, the sample after the discard and this one, because the discarded
  // period left nothing behind.
  b->Add("acquire", 2ms, 1, {}, false);
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("acquire n=2 avg=2ms max=2ms"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("encode n=1 avg=4ms max=4ms"), std::string::npos) << lines[0];
  // Entries are joined with "; " in map order, which is unspecified, so only substrings are
  // checked.
  EXPECT_NE(lines[0].find("; "), std::string::npos);
}

TEST_F(BucketTest, OtherBucketsAreNotIdleTested) {
  auto b = Make("main");
  // In any bucket but "capture" an acquire-only period still gets a summary.
  b->Add("acquire", 0ns, 1, {}, false);
  now_ += 2s;
  b->Add("acquire", 0ns, 1, {}, false);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"perf[main] acquire n=2"}));
}

}  // namespace
}  // namespace plovik::logfile
