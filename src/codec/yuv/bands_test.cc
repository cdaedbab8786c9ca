/*
 * Tests the band helpers: the worker-count rule over pixel and processor thresholds, the exact
 * band edges `ParallelRows` hands out, full single coverage of rows over many sizes and worker
 * counts, and separation between callers that split at the same time. Bands are gathered under a
 * mutex and sorted before comparison, because helper threads may run them in any order.
 */
#include "codec/yuv/bands.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace plovik::yuv {
namespace {

TEST(RowWorkers, FollowsPixelAndCpuRule) {
  struct Case {
    int64_t pixels;
    int cpus;
    int want;
  } cases[] = {
      {524287, 16, 1},     {524288, 3, 1},      {524288, 4, 2},       {1920 * 1080, 6, 3},
      {1920 * 1080, 7, 3}, {1920 * 1080, 8, 4}, {3840 * 2160, 64, 4}, {0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pixels << " px, " << c.cpus << " cpus");
    EXPECT_EQ(RowWorkers(c.pixels, c.cpus), c.want);
  }
}

// Bands may finish in any order and on any thread, so they are appended under a lock and sorted by
// start.
std::vector<std::pair<int, int>> Bands(int rows, int workers, bool even) {
  std::mutex mu;
  std::vector<std::pair<int, int>> got;
  ParallelRows(rows, workers, even, [&](int s, int e) {
    std::lock_guard<std::mutex> l(mu);
    got.emplace_back(s, e);
  });
  std::sort(got.begin(), got.end());
  return got;
}

TEST(ParallelRows, SplitsIntoEvenBands) {
  using B = std::vector<std::pair<int, int>>;
  EXPECT_EQ(Bands(1080, 4, true), (B{{0, 270}, {270, 540}, {540, 810}, {810, 1080}}));
  // ceil(1082 / 4) = 271 is odd, so the height becomes 272; the last band is clipped from 1088 to
  // 1082.
  EXPECT_EQ(Bands(1082, 4, true), (B{{0, 272}, {272, 544}, {544, 816}, {816, 1082}}));
  EXPECT_EQ(Bands(7, 0, false), (B{{0, 7}}));
  EXPECT_EQ(Bands(7, -3, true), (B{{0, 7}}));
  // Rounding gives fewer bands than workers.
  EXPECT_EQ(Bands(10, 4, true), (B{{0, 4}, {4, 8}, {8, 10}}));
  EXPECT_TRUE(Bands(0, 4, true).empty());
}

TEST(ParallelRows, CoversEveryRowOnce) {
  for (int rows : {1, 2, 3, 5, 17, 100, 1081}) {
    for (int workers : {1, 2, 3, 4, 7}) {
      for (bool even : {false, true}) {
        SCOPED_TRACE(testing::Message() << rows << " rows " << workers << " workers " << even);
        std::vector<int> seen(rows, 0);
        for (auto [s, e] : Bands(rows, workers, even)) {
          // An even height makes every start i * height even.
          if (even) {
            EXPECT_EQ(s % 2, 0);
          }
          for (int r = s; r < e; r++)
            seen[r]++;
        }
        EXPECT_EQ(seen, std::vector<int>(rows, 1));
      }
    }
  }
}

// Six callers run 50 rounds each on their own counters; a band that ran twice, was lost, or ran
// with another caller's function would leave a count other than 50.
TEST(ParallelRows, ConcurrentCallersEachGetTheirOwnBands) {
  std::vector<std::vector<std::atomic<int>>> seen(6);
  for (auto& v : seen)
    v = std::vector<std::atomic<int>>(1081);
  {
    std::vector<std::jthread> callers;
    for (size_t c = 0; c < seen.size(); c++) {
      callers.emplace_back([&seen, c] {
        for (int round = 0; round < 50; round++) {
          ParallelRows(1081, 4, true, [&](int s, int e) {
            for (int r = s; r < e; r++)
              seen[c][r]++;
          });
        }
      });
    }
  }
  // The callers' jthreads were joined when their vector left the block above, so every count is
  // final here.
  for (const auto& v : seen) {
    for (const auto& n : v)
      ASSERT_EQ(n.load(), 50);
  }
}

}  // namespace
}  // namespace plovik::yuv
