/*
 * Tests the message framing in both directions. WriteMsg is expected to send a five-byte header (a
 * type byte, then the payload length as a big-endian 32-bit number) together with the payload in a
 * single Write call. ReadMsg and ReadMsgHeader must rebuild each message from a Reader that may
 * hand over only a few bytes per call. ChunkReader replays a fixed byte string, caps how much each
 * Read returns and records the largest buffer it was asked to fill. RecordingWriter keeps each
 * Write and its data pointer, so the tests can check message boundaries and staging-buffer reuse.
 */
#include "protocol/framing.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace plovik::protocol {
namespace {

// Serves a fixed byte string in chunks of at most `chunk` bytes, then `kEOF`, and
// remembers the largest buffer it was asked to fill.
class ChunkReader final : public Reader {
 public:
  // The default chunk of 1 << 30 bytes lets each Read fill the whole buffer it is given, up to the
  // bytes that remain.
  explicit ChunkReader(Bytes data, size_t chunk = 1 << 30)
      : data_(std::move(data)), chunk_(chunk) {}
  Result<size_t> Read(std::span<uint8_t> buf) override {
    // This is recorded before the end check, so a request that only meets kEOF still counts toward
    // the bound checked at the end of the memory test.
    max_request = std::max(max_request, buf.size());
    // Once every byte has been served, this and every later call return kEOF.
    if (off_ == data_.size()) return kEOF;
    // Takes the smallest of the buffer, the chunk cap and the bytes left. For example, with a
    // 5-byte buffer, a chunk of 777 and 3 bytes left, it copies 3 bytes.
    const size_t n = std::min({buf.size(), chunk_, data_.size() - off_});
    std::memcpy(buf.data(), data_.data() + off_, n);
    off_ += n;
    return n;
  }
  // This field is public so that tests can read the peak request directly after the reads.
  size_t max_request = 0;

 private:
  Bytes data_;
  size_t chunk_;
  size_t off_ = 0;
};

// Records every Write call separately.
class RecordingWriter final : public Writer {
 public:
  Status Write(std::span<const uint8_t> data) override {
    // The lock is needed because the concurrency test calls Write from four threads at once. It
    // only keeps the recorded vectors intact, so a message split across several Write calls would
    // still show up as interleaved bytes.
    std::lock_guard lk(mu);
    writes.emplace_back(data.begin(), data.end());
    // Stores the caller's buffer address, not a copy, so the tests can tell whether two messages
    // were staged in the same memory.
    pointers.push_back(data.data());
    return {};
  }
  // Joins every write in call order, which gives the stream a reader on the other end would see.
  Bytes Joined() const {
    Bytes all;
    for (const Bytes& w : writes)
      all.insert(all.end(), w.begin(), w.end());
    return all;
  }
  std::mutex mu;
  std::vector<Bytes> writes;
  std::vector<const uint8_t*> pointers;
};

// Builds the expected wire header, most significant length byte first. For example,
// Header(kMsgFrame, 204800) gives the type byte followed by 0x00 0x03 0x20 0x00.
Bytes Header(uint8_t type, uint32_t length) {
  return {type, static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
          static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
}

TEST(WriteMsg, EmptyPayloadIsFiveBytesAndReadsBackEmpty) {
  RecordingWriter w;
  ASSERT_TRUE(WriteMsg(w, kMsgPing, {}).has_value());
  ASSERT_EQ(w.writes.size(), 1u);
  // The bytes are the ping type (8 here) followed by a zero length, and nothing else.
  EXPECT_EQ(w.writes[0], (Bytes{8, 0, 0, 0, 0}));
  ChunkReader r(w.writes[0]);
  Result<Msg> m = ReadMsg(r);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->type, kMsgPing);
  EXPECT_TRUE(m->payload.empty());
}

TEST(WriteMsg, LargePayloadAfterSmallOnesGoesOutInOneWriteAndGrowsThePooledBuffer) {
  RecordingWriter w;
  const Bytes small(1024, 0x11);
  Bytes big(200 * 1024);
  // Multiplying by 7 and truncating to a byte gives a repeating but non-constant pattern, so a
  // shifted or dropped byte fails the equality check below.
  for (size_t i = 0; i < big.size(); i++)
    big[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(WriteMsg(w, kMsgClipboard, small).has_value());
  ASSERT_TRUE(WriteMsg(w, kMsgClipboard, small).has_value());
  // The 200 KiB message follows two 1 KiB ones. The final small message must reuse the same
  // staging pointer as the big one.
  ASSERT_TRUE(WriteMsg(w, kMsgFrame, big).has_value());
  ASSERT_TRUE(WriteMsg(w, kMsgCursor, small).has_value());
  ASSERT_EQ(w.writes.size(), 4u);
  // One write carries the 5 header bytes and all 204800 payload bytes.
  EXPECT_EQ(w.writes[2].size(), 5u + 204800u);
  EXPECT_EQ(Bytes(w.writes[2].begin(), w.writes[2].begin() + 5), Header(kMsgFrame, 204800));
  EXPECT_TRUE(std::equal(big.begin(), big.end(), w.writes[2].begin() + 5));
  // The small message after the big one is staged in the grown buffer.
  EXPECT_EQ(w.pointers[3], w.pointers[2]);
}

TEST(WriteMsg, RejectsOversizedPayloadWithoutWriting) {
  RecordingWriter w;
  uint8_t byte = 0;
  // Never read: the size check comes first.
  std::span<const uint8_t> huge(&byte, size_t{kMaxPayload} + 1);
  // The span claims kMaxPayload + 1 bytes, one over the limit, so WriteMsg must refuse it before
  // any Write happens.
  Status st = WriteMsg(w, kMsgFrame, huge);
  ASSERT_FALSE(st.has_value());
  // The check is on the exact error text.
  EXPECT_EQ(st.error().message(), "payload too large");
  EXPECT_TRUE(w.writes.empty());
}

// Each thread t writes type t + 1 with every payload byte equal to t. A message that mixed bytes
// from two threads would fail the byte check in the read loop.
TEST(WriteMsg, ConcurrentWritersNeverInterleave) {
  RecordingWriter w;
  constexpr int kThreads = 4, kEach = 200;
  {
    // The jthreads join when this block closes, so all 800 messages are written before the stream
    // is read back.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; t++) {
      threads.emplace_back([&w, t] {
        for (int i = 0; i < kEach; i++) {
          // Payload sizes are 1 + (i * 37) % 3000, so they range from 1 to 3000 bytes. For
          // example, i = 100 gives 3700 % 3000 + 1 = 701.
          Bytes p(static_cast<size_t>(1 + (i * 37) % 3000), static_cast<uint8_t>(t));
          ASSERT_TRUE(WriteMsg(w, static_cast<uint8_t>(t + 1), p).has_value());
        }
      });
    }
  }
  // A chunk of 777 bytes makes headers and payloads straddle Read calls.
  ChunkReader r(w.Joined(), 777);
  for (int i = 0; i < kThreads * kEach; i++) {
    Result<Msg> m = ReadMsg(r);
    ASSERT_TRUE(m.has_value()) << m.error().message();
    for (uint8_t b : m->payload)
      ASSERT_EQ(b, m->type - 1);
  }
  // After exactly kThreads * kEach messages, the next read must end cleanly with kEOF rather than
  // kUnexpectedEOF.
  EXPECT_TRUE(ReadMsg(r).error().Is(kEOF));
}

TEST(ReadMsg, ReadsBackToBackMessagesServedOneByteAtATime) {
  RecordingWriter w;
  // The cases are an empty payload, one byte, 300000 bytes (more than the 256 KiB read bound
  // tested below) and three bytes.
  const std::vector<Bytes> payloads = {{}, {1}, Bytes(300000, 9), {1, 2, 3}};
  for (size_t i = 0; i < payloads.size(); i++) {
    ASSERT_TRUE(WriteMsg(w, static_cast<uint8_t>(i + 1), payloads[i]).has_value());
  }
  // A chunk of 1 splits every header across five reads, 4096 splits only the large payload, and 1
  // << 30 effectively means no splitting.
  for (size_t chunk : {size_t{1}, size_t{4096}, size_t{1} << 30}) {
    SCOPED_TRACE(chunk);
    ChunkReader r(w.Joined(), chunk);
    for (size_t i = 0; i < payloads.size(); i++) {
      Result<Msg> m = ReadMsg(r);
      ASSERT_TRUE(m.has_value()) << m.error().message();
      // The types were written as 1 to 4 in order.
      EXPECT_EQ(m->type, i + 1);
      EXPECT_EQ(m->payload, payloads[i]);
    }
    EXPECT_TRUE(ReadMsg(r).error().Is(kEOF));
  }
}

TEST(ReadMsgHeader, EnforcesTheLengthLimit) {
  // A length equal to kMaxPayload (1 << 27, or 134217728) is still accepted.
  ChunkReader ok(Header(kMsgFrame, kMaxPayload));
  Result<MsgHeader> h = ReadMsgHeader(ok);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->length, 134217728u);

  ChunkReader bad(Header(kMsgFrame, kMaxPayload + 1));
  Result<MsgHeader> e = ReadMsgHeader(bad);
  ASSERT_FALSE(e.has_value());
  // The error names the announced length, which is one past the limit.
  EXPECT_EQ(e.error().message(), "message too large: 134217729");
}

// An empty stream is a clean end (kEOF). Every stream that stops inside a header or a payload must
// report kUnexpectedEOF instead.
TEST(ReadMsg, ReportsWhereTheStreamEnded) {
  struct Case {
    const char* name;
    Bytes stream;
    const Sentinel* want;
  };
  Bytes cut_payload = Header(kMsgText, 10);
  cut_payload.insert(cut_payload.end(), {1, 2, 3});
  const Case cases[] = {
      {"empty stream", {}, &kEOF},
      {"three header bytes", {1, 0, 0}, &kUnexpectedEOF},
      {"header only", Header(kMsgText, 10), &kUnexpectedEOF},
      {"payload cut short", cut_payload, &kUnexpectedEOF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkReader r(c.stream);
    Result<Msg> m = ReadMsg(r);
    ASSERT_FALSE(m.has_value());
    EXPECT_TRUE(m.error().Is(*c.want)) << m.error().message();
  }
}

// The header announces the full 128 MiB limit, but only 1000 bytes follow. Reading must fail with
// kUnexpectedEOF, and no single Read may have asked for more than 256 KiB.
TEST(ReadMsgPayload, AnnouncedLengthDoesNotReserveMemoryBeforeTheBytesArrive) {
  Bytes stream = Header(kMsgFrame, kMaxPayload);
  stream.resize(stream.size() + 1000, 0xAB);
  ChunkReader r(stream);
  Result<Msg> m = ReadMsg(r);
  ASSERT_FALSE(m.has_value());
  EXPECT_TRUE(m.error().Is(kUnexpectedEOF));
  EXPECT_LE(r.max_request, 256u * 1024);
}

// kMsgText has no name here, so it prints as its number "4", just like the unknown type 200.
TEST(TypeLogName, NamesTheViewersTypesAndNumbersTheRest) {
  EXPECT_EQ(TypeLogName(kMsgMouse), "Mouse");
  EXPECT_EQ(TypeLogName(kMsgKey), "Key");
  EXPECT_EQ(TypeLogName(kMsgClipboard), "Clipboard");
  EXPECT_EQ(TypeLogName(kMsgPing), "Ping");
  EXPECT_EQ(TypeLogName(kMsgClientOS), "ClientOS");
  EXPECT_EQ(TypeLogName(kMsgViewport), "Viewport");
  EXPECT_EQ(TypeLogName(kMsgCodecCaps), "CodecCaps");
  EXPECT_EQ(TypeLogName(kMsgText), "4");
  EXPECT_EQ(TypeLogName(200), "200");
}

}  // namespace
}  // namespace plovik::protocol
