/*
 * Builds the pieces of an end-to-end video test over loopback TCP: a connected session pair, a
 * host scheduler whose video-lane writer flushes other lanes first, and the frame payload that
 * wraps one AV1 unit. TestHost runs two threads. One captures, encodes and queues frames on the
 * video lane, and the other reads the input stream, whose end stops the capture loop just as a
 * dead connection does. TestViewer runs one thread that reads the screen stream, decodes frames
 * into a reused framebuffer and publishes the newest Picture. Both classes guard their published
 * state with a mutex and notify a condition variable, so WaitFor can block until a predicate
 * holds.
 */
#include "tests/integration/video_path.h"

#include <cmath>

#include "codec/av1/decoder.h"
#include "codec/av1/encoder.h"
#include "host/input/cursor_shape.h"
#include "protocol/codec.h"

namespace plovik::videotest {

using namespace std::chrono_literals;

Result<TcpPair> ConnectTcpPair() {
  Result<std::unique_ptr<tcp::Listener>> l = tcp::Listen("127.0.0.1:0");
  if (!l) return l.error();
  // Starts as an error so the result still reports failure if Accept never assigns it; the
  // acceptor thread writes it by reference, and the join below orders that write before it is
  // read.
  Result<std::shared_ptr<tcp::TCPConn>> accepted = Errorf("not accepted");
  {
    // Accept runs on its own thread while Dial blocks on this one; the early return closes the
    // listener first, because the jthread destructor joins the acceptor on scope exit.
    std::jthread acceptor([&] { accepted = (*l)->Accept(); });
    Result<std::shared_ptr<session::Session>> v =
        tcp::Dial(Ctx::Background().WithTimeout(10s), (*l)->addr());
    if (!v) {
      (void)(*l)->Close();
      return v.error();
    }
    acceptor.join();
    if (!accepted) return accepted.error();
    // The accepted connection becomes the host side, and the dialled session becomes the viewer
    // side.
    return TcpPair{session::UnifiedSession(*accepted, "direct"), *v};
  }
}

std::unique_ptr<scheduler::Scheduler> NewHostScheduler(const session::Session& s) {
  std::unique_ptr<scheduler::Scheduler> sched = scheduler::NewMulti(
      {{scheduler::kStreamScreen, s.Screen()}, {scheduler::kStreamControl, s.Control()}},
      s.Screen(), scheduler::HostLanes());
  // The writer captures the raw pointer, because the unique_ptr is moved out on return; the
  // pointer stays valid as long as the returned scheduler lives.
  scheduler::Scheduler* raw = sched.get();
  sched->SetWriter(scheduler::kLaneVideo, [raw](const scheduler::Message& m) {
    // Passes video's priority minus one, so lanes above video are flushed before each frame is
    // written.
    raw->FlushPriority(scheduler::PolicyFor(scheduler::kLaneVideo).priority - 1);
    return raw->WriteMsg(scheduler::kLaneVideo, m.typ, m.payload);
  });
  return sched;
}

protocol::Bytes FramePayload(const capture::Rect& r, const av1::Bytes& unit, bool keyframe) {
  // The single rect sits at 0,0 inside the frame and spans the whole capture; the desktop origin
  // goes in the frame header below.
  const protocol::FrameRect fr{
      0,   0, static_cast<uint16_t>(r.Dx()), static_cast<uint16_t>(r.Dy()), protocol::kCodecAV1,
      unit};
  return protocol::EncodeFrame(r.x0, r.y0, static_cast<uint32_t>(r.Dx()),
                               static_cast<uint32_t>(r.Dy()),
                               keyframe ? protocol::kFrameFlagKeyframe : 0, {&fr, 1});
}

TestHost::TestHost(std::shared_ptr<session::Session> s, std::unique_ptr<capture::Capturer> cap,
                   Options opts)
    : session_(std::move(s)),
      cap_(std::move(cap)),
      opts_(opts),
      sched_(NewHostScheduler(*session_)) {
  // Only a write error that marks the connection dead stops the capture loop; other write errors
  // are ignored.
  sched_->SetOnWriteError([this](const Error& e) {
    if (scheduler::IsConnDead(e)) loop_.request_stop();
  });
  loop_ = std::jthread([this](std::stop_token st) { Run(st); });
  input_ = std::jthread([this] { ReadInput(); });
}

// Stops the loop and closes the session before joining, so both threads can leave their reads. The
// scheduler and capturer are closed only after neither thread can still use them.
TestHost::~TestHost() {
  loop_.request_stop();
  (void)session_->Close();
  loop_.join();
  input_.join();
  sched_->Close();
  cap_->Close();
}

TestHost::Stats TestHost::stats() const {
  std::lock_guard lk(mu_);
  return stats_;
}

// Notifies after the lock is released, so woken waiters can take it at once.
void TestHost::Update(const std::function<void(Stats&)>& fn) {
  {
    std::lock_guard lk(mu_);
    fn(stats_);
  }
  cv_.notify_all();
}

bool TestHost::WaitFor(const std::function<bool(const Stats&)>& pred,
                       std::chrono::seconds timeout) {
  std::unique_lock lk(mu_);
  // pred is checked under mu_ each time the condition variable wakes, until it holds or the
  // timeout passes.
  return Ctx::Background().WithTimeout(timeout).Wait(cv_, lk, [&] { return pred(stats_); });
}

void TestHost::ReadInput() noexcept {
  for (;;) {
    // Messages are read and dropped; only the end of the stream matters here.
    Result<protocol::Msg> m = protocol::ReadMsg(*session_->Input());
    if (!m) {
      Update([&](Stats& s) { s.input_end = m.error().message(); });
      loop_.request_stop();  // the session ends with its input stream
      return;
    }
  }
}

void TestHost::Run(std::stop_token st) noexcept {
  const Ctx ctx = Ctx::FromStop(st);
  const uint8_t cursor = input::CursorFromMetadata();
  sched_->Enqueue(scheduler::kLaneLatest, protocol::kMsgCursor, {&cursor, 1});
  std::unique_ptr<av1::FrameEncoder> enc;
  capture::Rect enc_rect;
  bool keyframe = true;
  while (!ctx.Done()) {
    const Clock::time_point start = Clock::now();
    // Never encode while two frames wait: a dropped inter frame would break the viewer.
    if (sched_->EncodeBackpressure().busy) {
      (void)ctx.SleepFor(2ms);
      continue;
    }
    // A missing new frame is not an error: the loop goes straight back, with no pause and nothing
    // recorded.
    Result<capture::Image> img = cap_->Capture(20);
    if (!img) {
      if (img.error().Is(capture::kNoNewFrame)) continue;
      // Other grab errors are recorded and retried after error_pause, so a vanished display yields
      // a growing list instead of ending the loop.
      Update([&](Stats& s) { s.grab_errors.push_back(img.error().message()); });
      (void)ctx.SleepFor(opts_.error_pause);
      continue;
    }
    // A new encoder is opened on the first frame and whenever the captured rectangle changes, and
    // the next frame is marked as a keyframe.
    if (!enc || img->rect != enc_rect) {
      Result<std::unique_ptr<av1::FrameEncoder>> e =
          av1::OpenSoftware(img->rect.Dx(), img->rect.Dy(), opts_.kbps, 0, false);
      if (!e) {
        Update([&](Stats& s) { s.grab_errors.push_back(e.error().message()); });
        // Failing to open an encoder ends the loop, unlike a grab error.
        break;
      }
      enc = std::move(*e);
      enc_rect = img->rect;
      keyframe = true;
    }
    const yuv::Rect r{img->rect.x0, img->rect.y0, img->rect.x1, img->rect.y1};
    Result<av1::Bytes> unit =
        enc->Encode(av1::ConstRgbaImage{img->pix, img->stride, r}, r, keyframe);
    // A failed or empty unit queues nothing and leaves keyframe set, so the flag is cleared only
    // once a keyframe has actually been queued.
    if (unit && !unit->empty()) {
      sched_->EnqueueOwned(scheduler::kLaneVideo, protocol::kMsgFrame,
                           FramePayload(img->rect, *unit, keyframe));
      keyframe = false;
      Update([](Stats& s) { s.frames++; });
    }
    (void)ctx.SleepFor(start + opts_.pacing - Clock::now());
  }
  // Set after the loop exits for any reason, so waiters on ended wake.
  Update([](Stats& s) { s.ended = true; });
}

TestViewer::TestViewer(std::shared_ptr<session::Session> s) : session_(std::move(s)) {
  Result<std::unique_ptr<av1::FrameDecoder>> d = av1::OpenDecoder();
  if (d) decoder_ = std::move(*d);
  // If the decoder fails to open, the failure is published as the picture's error; Read still runs
  // but skips frame messages.
  if (!d) latest_.error = d.error().message();
  reader_ = std::jthread([this] { Read(); });
}

TestViewer::~TestViewer() {
  Close();
  reader_.join();
}

void TestViewer::Close() {
  (void)session_->Close();
}

std::optional<TestViewer::Picture> TestViewer::WaitFor(
    const std::function<bool(const Picture&)>& pred, std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  if (!Ctx::Background().WithTimeout(timeout).Wait(cv_, lk, [&] { return pred(latest_); })) {
    return std::nullopt;
  }
  return latest_;
}

void TestViewer::Read() noexcept {
  // fb is reused across frames, resized to each frame's size and copied into latest_.
  std::vector<uint8_t> fb;
  for (;;) {
    Result<protocol::Msg> m = protocol::ReadMsg(*session_->Screen());
    // Taken right after ReadMsg returns and before decoding, so received_at excludes decode time.
    const Clock::time_point at = Clock::now();
    std::string error;
    if (!m) error = m.error().message();
    // Only one-byte cursor messages update the cursor code; other sizes are ignored.
    if (m && m->type == protocol::kMsgCursor && m->payload.size() == 1) {
      std::lock_guard lk(mu_);
      latest_.cursor = m->payload[0];
    }
    if (m && m->type == protocol::kMsgFrame && decoder_) {
      Result<protocol::Frame> f = protocol::DecodeFrame(m->payload);
      if (!f) {
        error = f.error().message();
      } else {
        const auto w = static_cast<int>(f->width), h = static_cast<int>(f->height);
        // For example, a 960 x 600 frame needs 4 * 960 * 600 = 2,304,000 bytes.
        fb.resize(size_t{4} * w * h);
        const av1::RgbaImage dst{fb, 4 * w, yuv::RectOfSize(w, h)};
        const Clock::time_point t0 = Clock::now();
        for (const protocol::FrameRect& r : f->rects) {
          Status s = decoder_->Decode(r.data, dst, {r.x, r.y, r.x + r.w, r.y + r.h});
          // kNoPicture is not treated as an error.
          if (!s && !s.error().Is(av1::kNoPicture)) error = s.error().message();
        }
        std::lock_guard lk(mu_);
        // For example, origin 640,0 with a 960 x 600 frame gives the rect 640,0 to 1600,600.
        latest_.rect = {f->origin_x, f->origin_y, f->origin_x + w, f->origin_y + h};
        latest_.rgba = fb;
        latest_.frames++;
        latest_.received_at = at;
        latest_.decode_time = Clock::now() - t0;
      }
    }
    {
      std::lock_guard lk(mu_);
      // A newer error replaces an older one, but nothing clears it, so a later good frame leaves
      // the earlier error visible.
      if (!error.empty()) latest_.error = error;
    }
    cv_.notify_all();
    // A read failure publishes its message and notifies before the thread ends.
    if (!m) return;
  }
}

double Psnr(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  // Mismatched sizes or empty input return 0.
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  size_t n = 0;
  // Steps over 4-byte pixels, comparing only the first three channels, so n grows by 3 per pixel.
  for (size_t i = 0; i < a.size(); i += 4) {
    for (size_t c = 0; c < 3; c++) {
      const double d = double(a[i + c]) - double(b[i + c]);
      sum += d * d;
      n++;
    }
  }
  // Identical pictures would divide by zero, so 99 is returned instead.
  if (sum == 0) return 99;
  // For example, a mean squared error of 65.025 gives 10 * log10(65025 / 65.025) = 10 *
  // log10(1000) = 30 dB.
  return 10 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

std::vector<uint8_t> Copy(const capture::Image& img) {
  return std::vector<uint8_t>(img.pix.begin(), img.pix.end());
}

}  // namespace plovik::videotest
