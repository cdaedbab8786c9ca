// The first video path, end to end: a test host that grabs the X screen, encodes AV1,
// frames each picture and queues it on the video lane of its send scheduler, and a test
// viewer that reads the frames over the session and decodes them into a framebuffer.
// Shared by the integration test and the pipeline benchmark.
#ifndef PLOVIK_TESTS_INTEGRATION_VIDEO_PATH_H_
#define PLOVIK_TESTS_INTEGRATION_VIDEO_PATH_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "codec/av1/codec.h"
#include "host/capture/capture.h"
#include "protocol/framing.h"
#include "transport/scheduler/scheduler.h"
#include "transport/session/session.h"
#include "transport/tcp/tcp.h"

namespace plovik::videotest {

// A connected host and viewer session over loopback TCP.
struct TcpPair {
  std::shared_ptr<session::Session> host;
  std::shared_ptr<session::Session> viewer;
};
Result<TcpPair> ConnectTcpPair();

// The host's scheduler, set up as the host session sets its up: lane 3 written by a
// writer that first flushes the higher lanes.
std::unique_ptr<scheduler::Scheduler> NewHostScheduler(const session::Session& s);

// Frame payload (type 1) of one AV1 unit covering `r`.
protocol::Bytes FramePayload(const capture::Rect& r, const av1::Bytes& unit, bool keyframe);

// Grabs, encodes and sends until stopped, the connection dies or the viewer's input
// stream ends (as a host session's input reader ends it). Grab errors are kept and
// retried after a pause, as the host's loop does.
class TestHost {
 public:
  struct Options {
    std::chrono::milliseconds pacing{16};
    std::chrono::milliseconds error_pause{10};
    int kbps = 8000;
  };
  TestHost(std::shared_ptr<session::Session> s, std::unique_ptr<capture::Capturer> cap,
           Options opts);
  ~TestHost();

  struct Stats {
    int frames = 0;
    std::vector<std::string> grab_errors;
    std::string input_end;  // why the input stream ended, once it has
    bool ended = false;     // the loop has returned
  };
  Stats stats() const;
  // Waits (bounded) until `pred` holds for the stats.
  bool WaitFor(const std::function<bool(const Stats&)>& pred, std::chrono::seconds timeout);

 private:
  void Run(std::stop_token st) noexcept;
  void ReadInput() noexcept;
  void Update(const std::function<void(Stats&)>& fn);

  std::shared_ptr<session::Session> session_;
  std::unique_ptr<capture::Capturer> cap_;
  const Options opts_;
  std::unique_ptr<scheduler::Scheduler> sched_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  Stats stats_;  // Guarded by mu_.
  std::jthread loop_;
  std::jthread input_;
};

// Reads the screen stream and decodes every frame into its framebuffer.
class TestViewer {
 public:
  struct Picture {
    capture::Rect rect;  // the frame's desktop rectangle
    std::vector<uint8_t> rgba;
    int frames = 0;   // decoded so far
    int cursor = -1;  // last cursor shape code received
    std::string error;
    Clock::time_point received_at;   // when the last frame message was read
    Clock::duration decode_time{0};  // how long its decode took
  };
  explicit TestViewer(std::shared_ptr<session::Session> s);
  ~TestViewer();

  // The newest picture once `pred` holds for it, or nullopt after `timeout`.
  std::optional<Picture> WaitFor(const std::function<bool(const Picture&)>& pred,
                                 std::chrono::milliseconds timeout);
  // Ends the session from the viewer side.
  void Close();

 private:
  void Read() noexcept;

  std::shared_ptr<session::Session> session_;
  std::unique_ptr<av1::FrameDecoder> decoder_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  Picture latest_;  // Guarded by mu_.
  std::jthread reader_;
};

// Peak signal-to-noise ratio of the RGB channels of two same-sized RGBA pictures, in
// dB (99 for identical pictures).
double Psnr(std::span<const uint8_t> a, std::span<const uint8_t> b);

// A copy of a grabbed picture.
std::vector<uint8_t> Copy(const capture::Image& img);

}  // namespace plovik::videotest

#endif  // PLOVIK_TESTS_INTEGRATION_VIDEO_PATH_H_
