// Host and viewer over the plain TCP transport on loopback, each on its own threads
// with its own send scheduler configured as the program does: every message type in
// both directions, large and many-rectangle frames, a viewer that stops reading, and
// the far end going away.
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/codec.h"
#include "protocol/framing.h"
#include "transport/scheduler/scheduler.h"
#include "transport/session/session.h"
#include "transport/tcp/tcp.h"

namespace plovik {
namespace {

using namespace std::chrono_literals;
using protocol::Bytes;
using scheduler::kLaneControl;
using scheduler::kLaneInput;
using scheduler::kLaneLatest;
using scheduler::kLaneVideo;

// Polls `cond` with yields for up to 20 s and returns false on timeout, so an ASSERT fails instead
// of the test hanging.
template <typename F>
bool Eventually(F cond) {
  const auto deadline = Clock::now() + 20s;
  while (!cond()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// A connected host and viewer session with their schedulers, set up as the host
// session and the viewer set theirs up.
struct Link {
  // `viewer` comes from `Dial`; `host` wraps the accepted end.
  std::shared_ptr<session::Session> host, viewer;
  std::unique_ptr<scheduler::Scheduler> host_sched, viewer_sched;
  std::mutex mu;
  std::vector<Error> host_errors;

  Link() {
    Result<std::unique_ptr<tcp::Listener>> l = tcp::Listen("127.0.0.1:0");
    EXPECT_TRUE(l.has_value());
    std::shared_ptr<tcp::TCPConn> accepted;
    // Accept runs in a thread while the main thread dials; the join comes before `accepted` is
    // used.
    std::jthread acceptor([&] {
      Result<std::shared_ptr<tcp::TCPConn>> c = (*l)->Accept();
      EXPECT_TRUE(c.has_value());
      if (c) accepted = *c;
    });
    Result<std::shared_ptr<session::Session>> v =
        tcp::Dial(Ctx::Background().WithTimeout(10s), (*l)->addr());
    EXPECT_TRUE(v.has_value());
    acceptor.join();
    viewer = *v;
    // The accepted end is wrapped the way `Dial` wraps its own end (unified, "direct"), so both
    // sides are alike.
    host = session::UnifiedSession(accepted, "direct");

    // The host schedules onto its screen and control streams. On a unified TCP session these are
    // the same single connection.
    host_sched = scheduler::NewMulti(
        {{scheduler::kStreamScreen, host->Screen()}, {scheduler::kStreamControl, host->Control()}},
        host->Screen(), scheduler::HostLanes());
    scheduler::Scheduler* hs = host_sched.get();
    // The video writer first calls `FlushPriority` with one below video's priority, then writes
    // the frame itself on the video lane, as the host does.
    host_sched->SetWriter(kLaneVideo, [hs](const scheduler::Message& m) {
      hs->FlushPriority(scheduler::PolicyFor(kLaneVideo).priority - 1);
      return hs->WriteMsg(kLaneVideo, m.typ, m.payload);
    });
    // Write errors arrive from the scheduler's side, so they are stored under `mu`; the
    // far-end-close test reads them.
    host_sched->SetOnWriteError([this](const Error& e) {
      std::lock_guard lk(mu);
      host_errors.push_back(e);
    });
    // The viewer sends on its input stream alone.
    viewer_sched = scheduler::NewMulti({{scheduler::kStreamInput, viewer->Input()}},
                                       viewer->Input(), scheduler::ViewerLanes());
  }

  // Closing both sessions releases any reader still blocked on them.
  ~Link() {
    (void)host->Close();
    (void)viewer->Close();
  }
};

Bytes Str(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// Adding i*13 to the seed makes neighbouring bytes and different buffers differ, so a misplaced
// byte is caught.
Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++)
    b[i] = static_cast<uint8_t>(seed + i * 13);
  return b;
}

TEST(TcpSession, ExchangesEveryMessageTypeBothWays) {
  Link link;
  // Viewer -> host, direct writes and lane 0 as the viewer sends them.
  std::vector<protocol::Msg> host_got;
  std::atomic<size_t> host_count{0};
  // Reads until the keepalive, which is the last message the viewer sends, or until a read fails.
  std::jthread host_reader([&] {
    for (;;) {
      Result<protocol::Msg> m = protocol::ReadMsg(*link.host->Input());
      if (!m) return;
      host_got.push_back(std::move(*m));
      host_count++;
      if (host_got.back().type == protocol::kMsgKeepalive) return;
    }
  });
  auto& vs = *link.viewer_sched;
  // `WriteMsg` writes at once on the caller's thread; `Enqueue` hands the message to the
  // scheduler's writer.
  ASSERT_TRUE(vs.WriteMsg(kLaneInput, protocol::kMsgClientOS, Str("linux")).has_value());
  ASSERT_TRUE(
      vs.WriteMsg(kLaneInput, protocol::kMsgCodecCaps, protocol::EncodeCodecCaps(0)).has_value());
  ASSERT_TRUE(vs.WriteMsg(kLaneInput, protocol::kMsgPing, {}).has_value());
  vs.Enqueue(kLaneInput, protocol::kMsgMouse,
             protocol::EncodeMouse(protocol::kMousePress, 1, 0, 0.25f, 0.75f));
  vs.Enqueue(kLaneInput, protocol::kMsgKey,
             protocol::EncodeKey(protocol::kKeyPress, protocol::kModCtrl, "C"));
  vs.Enqueue(kLaneInput, protocol::kMsgText, protocol::EncodeText("你好"));
  vs.Enqueue(kLaneInput, protocol::kMsgScroll, protocol::EncodeScroll(0.5f, 0.5f, 0, -120));
  vs.Enqueue(kLaneInput, protocol::kMsgKeyframeRequest, {});
  vs.Enqueue(kLaneInput, protocol::kMsgViewport, protocol::EncodeViewport(1280, 720));
  vs.Enqueue(kLaneInput, protocol::kMsgModifiers, protocol::EncodeModifiers(protocol::kModShift));
  // Queued messages may be overtaken by direct writes made later, so wait before the
  // last two.
  ASSERT_TRUE(Eventually([&] { return host_count.load() == 10; }));
  ASSERT_TRUE(
      vs.WriteMsg(kLaneInput, protocol::kMsgClipboard, protocol::EncodeText("clip")).has_value());
  ASSERT_TRUE(vs.WriteMsg(kLaneInput, protocol::kMsgKeepalive, {}).has_value());

  // Host -> viewer: HostOS first, then the control messages and three frames: a small
  // one, 200 KiB after it, and one of 300 rectangles.
  std::vector<protocol::Msg> viewer_got;
  std::jthread viewer_reader([&] {
    // Stops after the third frame, whatever else arrives in between.
    for (int frames = 0; frames < 3;) {
      Result<protocol::Msg> m = protocol::ReadMsg(*link.viewer->Screen());
      if (!m) return;
      frames += m->type == protocol::kMsgFrame;
      viewer_got.push_back(std::move(*m));
    }
  });
  auto& hs = *link.host_sched;
  // HostOS is written directly before anything is queued, so it must be the first message the
  // viewer reads.
  ASSERT_TRUE(hs.WriteMsg(kLaneControl, protocol::kMsgHostOS, Str("linux")).has_value());
  const Bytes wallpaper = {0xFF, 0xD8, 0xFF, 0xD9};
  hs.Enqueue(kLaneControl, protocol::kMsgDisplayInfo,
             protocol::EncodeDisplayInfo(1920, 1080, 1920, 1080));
  hs.Enqueue(kLaneControl, protocol::kMsgHostProfile,
             protocol::EncodeHostProfile("box", "linux", wallpaper));
  // The cursor goes on the latest lane, but it is still one of the five messages checked as a set
  // below.
  hs.Enqueue(kLaneLatest, protocol::kMsgCursor, Bytes{protocol::kCursorText});
  hs.Enqueue(kLaneControl, protocol::kMsgClipboardPull, {});
  hs.Enqueue(kLaneControl, protocol::kMsgClipboard, protocol::EncodeText("host clip"));

  const Bytes small = Pattern(900, 1), big = Pattern(200 * 1024, 2);
  std::vector<Bytes> rect_data;
  std::vector<protocol::FrameRect> rects;
  for (int i = 0; i < 300; i++)
    rect_data.push_back(Pattern(static_cast<size_t>(50 + i), uint8_t(i)));
  for (int i = 0; i < 300; i++) {
    // 300 rectangles of 16x16, each carrying 50+i bytes, so every payload has a different length.
    rects.push_back({uint16_t(i), uint16_t(i), 16, 16, protocol::kCodecAV1, rect_data[i]});
  }
  const protocol::FrameRect small_rect{0, 0, 64, 64, protocol::kCodecAV1, small};
  const protocol::FrameRect big_rect{0, 0, 1920, 1080, protocol::kCodecAV1, big};
  const std::vector<Bytes> frames = {
      protocol::EncodeFrame(0, 0, 64, 64, 0, {&small_rect, 1}),
      protocol::EncodeFrame(0, 0, 1920, 1080, protocol::kFrameFlagKeyframe, {&big_rect, 1}),
      protocol::EncodeFrame(10, 20, 640, 480, 0, rects),
  };
  for (const Bytes& f : frames) {
    // The host encodes only while fewer than two frames wait.
    ASSERT_TRUE(Eventually([&] { return !hs.EncodeBackpressure().busy; }));
    hs.EnqueueOwned(kLaneVideo, protocol::kMsgFrame, f);
  }
  viewer_reader.join();
  host_reader.join();

  // What the host read, in order.
  std::vector<int> host_types;
  for (const auto& m : host_got)
    host_types.push_back(m.type);
  // Wire type numbers in send order: the three direct writes, the seven queued ones, then the
  // clipboard and the keepalive.
  EXPECT_EQ(host_types, (std::vector<int>{13, 21, 8, 2, 3, 4, 5, 11, 16, 23, 7, 24}));
  ASSERT_EQ(host_got.size(), 12u);
  EXPECT_EQ(host_got[0].payload, Str("linux"));
  EXPECT_EQ(protocol::ParseCodecCaps(host_got[1].payload), 0u);
  Result<protocol::Mouse> mouse = protocol::DecodeMouse(host_got[3].payload);
  ASSERT_TRUE(mouse.has_value());
  EXPECT_EQ(mouse->button, 1);
  EXPECT_EQ(mouse->y, 0.75f);
  EXPECT_EQ(protocol::DecodeKey(host_got[4].payload)->name, "C");
  EXPECT_EQ(*protocol::DecodeText(host_got[5].payload), "你好");
  EXPECT_EQ(protocol::DecodeScroll(host_got[6].payload)->dy, -120);
  EXPECT_EQ(protocol::DecodeViewport(host_got[8].payload)->height, 720u);
  EXPECT_EQ(*protocol::DecodeModifiers(host_got[9].payload), protocol::kModShift);
  EXPECT_EQ(*protocol::DecodeText(host_got[10].payload), "clip");

  // What the viewer read: HostOS first, then the control messages (their order depends
  // on how fast the writer picks them up), then the frames queued after them.
  ASSERT_EQ(viewer_got.size(), 9u);
  EXPECT_EQ(viewer_got[0].type, protocol::kMsgHostOS);
  std::map<int, Bytes> control;
  // Positions 1 to 5 go into a map keyed by type, so their order does not matter; a size of 5
  // rules out losses and duplicates.
  for (int i = 1; i < 6; i++)
    control[viewer_got[i].type] = viewer_got[i].payload;
  ASSERT_EQ(control.size(), 5u);
  EXPECT_EQ(control[protocol::kMsgCursor], Bytes{protocol::kCursorText});
  EXPECT_EQ(protocol::DecodeDisplayInfo(control[protocol::kMsgDisplayInfo])->pixel_width, 1920u);
  Result<protocol::HostProfile> hp =
      protocol::DecodeHostProfile(control[protocol::kMsgHostProfile]);
  ASSERT_TRUE(hp.has_value());
  EXPECT_EQ(hp->name, "box");
  EXPECT_EQ(hp->wallpaper, wallpaper);
  EXPECT_TRUE(control.contains(protocol::kMsgClipboardPull));
  EXPECT_EQ(*protocol::DecodeText(control[protocol::kMsgClipboard]), "host clip");
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(viewer_got[6 + i].payload, frames[i]);
  Result<protocol::Frame> many = protocol::DecodeFrame(viewer_got[8].payload);
  ASSERT_TRUE(many.has_value());
  ASSERT_EQ(many->rects.size(), 300u);
  EXPECT_EQ(Bytes(many->rects[299].data.begin(), many->rects[299].data.end()), rect_data[299]);
}

TEST(TcpSession, AViewerThatStopsReadingCostsStaleFramesNotControlMessages) {
  Link link;
  auto& hs = *link.host_sched;
  constexpr int kFrames = 50;  // 50 MiB: far more than the socket buffers hold
  for (int i = 0; i < kFrames; i++) {
    Bytes f(1 << 20, 0);
    f[0] = static_cast<uint8_t>(i);
    hs.EnqueueOwned(kLaneVideo, protocol::kMsgFrame, std::move(f));
    hs.Enqueue(kLaneLatest, protocol::kMsgCursor, Bytes{static_cast<uint8_t>(i % 17)});
    hs.Enqueue(kLaneControl, protocol::kMsgClipboard, protocol::EncodeText(std::to_string(i)));
    // While the socket is full, the video lane holds at most two frames and the latest lane at
    // most one cursor; older entries give way to newer ones.
    EXPECT_LE(hs.QueueLen(kLaneVideo), 2u);
    EXPECT_LE(hs.QueueLen(kLaneLatest), 1u);
  }

  // The viewer reads again, until it has the last frame and the last control message.
  std::vector<int> frames, cursors, clips;
  // Reads until the last frame and all 50 clipboard messages have arrived.
  while (frames.empty() || frames.back() != kFrames - 1 || clips.size() < kFrames) {
    Result<protocol::Msg> m = protocol::ReadMsg(*link.viewer->Screen());
    ASSERT_TRUE(m.has_value()) << m.error().message();
    if (m->type == protocol::kMsgFrame) frames.push_back(m->payload[0]);
    if (m->type == protocol::kMsgCursor) cursors.push_back(m->payload[0]);
    if (m->type == protocol::kMsgClipboard)
      clips.push_back(std::stoi(*protocol::DecodeText(m->payload)));
  }
  // Some frames were dropped. The ones that arrived are in ascending order with no repeats, while
  // every clipboard message arrives, in order.
  EXPECT_LT(frames.size(), static_cast<size_t>(kFrames)) << "no frame was dropped";
  EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end()));
  EXPECT_TRUE(std::adjacent_find(frames.begin(), frames.end()) == frames.end());
  ASSERT_FALSE(cursors.empty());
  // The newest cursor wins: 49 % 17 is 15.
  EXPECT_EQ(cursors.back(), (kFrames - 1) % 17);
  for (int i = 0; i < kFrames; i++)
    EXPECT_EQ(clips[i], i);
}

TEST(TcpSession, FarEndCloseEndsTheReaderAndTheHostsWriter) {
  Link link;
  // Closing the viewer must give the host's reader EOF.
  ASSERT_TRUE(link.viewer->Close().has_value());
  Result<protocol::Msg> m = protocol::ReadMsg(*link.host->Input());
  ASSERT_FALSE(m.has_value());
  EXPECT_TRUE(m.error().Is(kEOF)) << m.error().message();

  // The host keeps queueing until a write finds the connection dead.
  auto& hs = *link.host_sched;
  // Keeps queueing until a write fails and the scheduler reports `Finished`; early writes can
  // still land in the kernel buffer before the reset comes back.
  ASSERT_TRUE(Eventually([&] {
    hs.Enqueue(kLaneControl, protocol::kMsgClipboard, protocol::EncodeText("x"));
    return hs.Finished();
  }));
  {
    std::lock_guard lk(link.mu);
    ASSERT_FALSE(link.host_errors.empty());
    // The last recorded error must be classed as a dead connection.
    EXPECT_TRUE(scheduler::IsConnDead(link.host_errors.back()))
        << link.host_errors.back().message();
  }
  // Once the scheduler is finished, queueing is discarded: the control lane stays empty.
  hs.Enqueue(kLaneControl, protocol::kMsgClipboard, protocol::EncodeText("y"));
  EXPECT_EQ(hs.QueueLen(kLaneControl), 0u);
}

}  // namespace
}  // namespace plovik
