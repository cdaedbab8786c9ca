#include "codec/yuv/bands.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "codec/yuv/cpu.h"

namespace plovik::yuv {

namespace {

// One `ParallelRows` call: bands are claimed by index, so the caller and any helper
// share them without a fixed assignment.
struct Job {
  const std::function<void(int, int)>* band = nullptr;
  int rows = 0;
  int height = 0;
  int count = 0;
  std::atomic<int> next{0};
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu.
  int done = 0;

  // Runs unclaimed bands until none are left. `band` is only called for a claimed
  // band, and the caller waits for every claimed band, so it is never called late.
  void Work() {
    for (;;) {
      const int i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      (*band)(i * height, std::min((i + 1) * height, rows));
      std::lock_guard<std::mutex> l(mu);
      if (++done == count) cv.notify_all();
    }
  }
};

// Helper threads kept for the life of the process: starting threads for every frame
// costs more than a band of a 1080p frame takes.
class BandPool {
 public:
  static BandPool& Get() {
    static BandPool pool;
    return pool;
  }

  // Hands `job` to up to `helpers` idle helpers; returns how many it queued for.
  int Post(const std::shared_ptr<Job>& job, int helpers) {
    helpers = std::min(helpers, static_cast<int>(workers_.size()));
    if (helpers <= 0) return 0;
    {
      std::lock_guard<std::mutex> l(mu_);
      for (int i = 0; i < helpers; i++)
        queue_.push_back(job);
    }
    if (helpers == 1) {
      cv_.notify_one();
    } else {
      cv_.notify_all();
    }
    return helpers;
  }

 private:
  static constexpr int kHelpers = 3;  // the caller is the fourth band worker

  BandPool() {
    for (int i = 0; i < kHelpers; i++) {
      try {
        workers_.emplace_back([this](std::stop_token st) { Run(st); });
      } catch (const std::system_error&) {
        break;  // fewer helpers: callers do the remaining bands themselves
      }
    }
  }

  void Run(std::stop_token st) noexcept {
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock<std::mutex> l(mu_);
        if (!cv_.wait(l, st, [this] { return !queue_.empty(); })) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job->Work();
    }
  }

  std::mutex mu_;
  std::condition_variable_any cv_;
  // Guarded by mu_.
  std::deque<std::shared_ptr<Job>> queue_;
  std::vector<std::jthread> workers_;  // last: stopped and joined first
};

}  // namespace

int RowWorkers(int64_t pixels, int cpus) {
  if (pixels < kBandMinPixels || cpus < 4) return 1;
  if (cpus < 8) return cpus / 2;
  return 4;
}

int RowWorkers(int64_t pixels) {
  return RowWorkers(pixels, CpuCount());
}

int BandHeight(int rows, int workers, bool even) {
  if (workers <= 0) workers = 1;
  int h = (rows + workers - 1) / workers;
  if (even && h % 2 != 0) h++;
  return h;
}

void ParallelRows(int rows, int workers, bool even, const std::function<void(int, int)>& band) {
  if (rows <= 0) return;
  if (workers < 2) {
    band(0, rows);
    return;
  }
  auto job = std::make_shared<Job>();
  job->band = &band;
  job->rows = rows;
  job->height = BandHeight(rows, workers, even);
  job->count = (rows + job->height - 1) / job->height;
  BandPool::Get().Post(job, job->count - 1);
  job->Work();
  std::unique_lock<std::mutex> l(job->mu);
  job->cv.wait(l, [&] { return job->done == job->count; });
}

}  // namespace plovik::yuv
