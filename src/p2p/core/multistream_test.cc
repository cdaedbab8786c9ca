/*
 * Tests multistream negotiation over an in-memory stream pair, running the responder on a second
 * thread wherever both sides block. PipeStream reads from one shared Pipe and writes to another,
 * recording each write's size so a test can check how messages were grouped into writes. The tests
 * cover the single first write, fallback after "na", data that follows a proposal, message framing
 * and a foreign header.
 */
#include "p2p/core/multistream.h"

#include <condition_variable>
#include <deque>
#include <thread>

#include <gtest/gtest.h>

namespace plovik::p2p {
namespace {

// One direction of an in-memory stream pair.
struct Pipe {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<uint8_t> data;
  bool fin = false;
};

class PipeStream final : public Stream {
 public:
  PipeStream(std::shared_ptr<Pipe> in, std::shared_ptr<Pipe> out)
      : in_(std::move(in)), out_(std::move(out)) {}
  Result<std::size_t> Read(std::span<uint8_t> buf) override {
    std::unique_lock lk(in_->mu);
    // Blocks until data arrives or the writer has closed; FIN is reported as kEOF only once the
    // buffered data is drained.
    in_->cv.wait(lk, [&] { return !in_->data.empty() || in_->fin; });
    if (in_->data.empty()) return kEOF;
    std::size_t n = std::min(buf.size(), in_->data.size());
    std::copy_n(in_->data.begin(), n, buf.begin());
    in_->data.erase(in_->data.begin(), in_->data.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }
  Result<std::size_t> Write(std::span<const uint8_t> d) override {
    std::lock_guard lk(out_->mu);
    out_->data.insert(out_->data.end(), d.begin(), d.end());
    out_->cv.notify_all();
    // Only the writing thread touches writes, and that is the thread the tests read it from.
    writes.push_back(d.size());
    return d.size();
  }
  Status CloseWrite() override {
    std::lock_guard lk(out_->mu);
    out_->fin = true;
    out_->cv.notify_all();
    return OkStatus();
  }
  Status CloseRead() override { return OkStatus(); }
  Status Close() override { return CloseWrite(); }
  void Reset() override { (void)CloseWrite(); }
  void SetReadDeadline(std::optional<Clock::time_point>) override {}
  void SetWriteDeadline(std::optional<Clock::time_point>) override {}
  std::shared_ptr<Connection> conn() const override { return nullptr; }

  std::vector<std::size_t> writes;

 private:
  std::shared_ptr<Pipe> in_, out_;
};

struct StreamPair {
  // The pipes are declared before the streams so they exist when a and b are built; a writes into
  // ab and reads ba, and b does the reverse.
  std::shared_ptr<Pipe> ab = std::make_shared<Pipe>(), ba = std::make_shared<Pipe>();
  PipeStream a{ba, ab}, b{ab, ba};
};

TEST(Multistream, InitiatorSendsHeaderAndProposalInOneWrite) {
  StreamPair p;
  std::jthread responder([&] {
    Result<std::string> got =
        NegotiateProtocol(p.b, [](std::string_view s) { return s == "/echo/1"; });
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "/echo/1");
    uint8_t byte;
    // Reading 'x' after negotiation shows the responder consumed no bytes beyond the proposal.
    ASSERT_TRUE(ReadFull(p.b, std::span(&byte, 1)));
    EXPECT_EQ(byte, 'x');
  });
  Result<std::string> chosen = SelectProtocol(p.a, {"/echo/1"});
  ASSERT_TRUE(chosen) << chosen.error().message();
  ASSERT_FALSE(p.a.writes.empty());
  // The 18-character header plus newline and the 7-character proposal plus newline, each after a
  // one-byte length, make 1 + 19 + 1 + 8 = 29 bytes.
  EXPECT_EQ(p.a.writes[0], 19u + 1 + 8u + 1);  // header and proposal together
  ASSERT_TRUE(p.a.Write(AsBytes("x")));
}

TEST(Multistream, FallsBackAfterNaAndReportsAllRejected) {
  StreamPair p;
  std::jthread responder([&] {
    Result<std::string> got = NegotiateProtocol(p.b, [](std::string_view s) { return s == "/b"; });
    EXPECT_EQ(got.value_or(""), "/b");
  });
  Result<std::string> chosen = SelectProtocol(p.a, {"/a", "/b"});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, "/b");
  // The first pair's responder is joined before the second case starts.
  responder.join();

  StreamPair q;
  // After answering "na" to "/b", the refuser blocks waiting for another proposal. The CloseWrite
  // at the end of the test wakes it with kEOF, and it has to run before the jthread's destructor
  // joins.
  std::jthread refuser([&] {
    Result<std::string> got = NegotiateProtocol(q.b, [](std::string_view) { return false; });
    EXPECT_TRUE(!got && got.error().Is(kEOF));
  });
  Result<std::string> none = SelectProtocol(q.a, {"/a", "/b"});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(kProtocolNotSupported));
  EXPECT_EQ(none.error().message(), "protocols not supported: [/a /b]");
  (void)q.a.CloseWrite();
}

TEST(Multistream, ResponderAcceptsDataRightAfterTheProposal) {
  StreamPair p;
  Bytes burst = EncodeMultistreamMessage(kMultistreamHeader);
  for (uint8_t c : EncodeMultistreamMessage("/x"))
    burst.push_back(c);
  burst.push_back('!');
  // The whole initiator side is written in one burst before the responder runs, so the trailing
  // '!' sits in the pipe right behind the proposal.
  ASSERT_TRUE(p.a.Write(burst));
  Result<std::string> got = NegotiateProtocol(p.b, [](std::string_view s) { return s == "/x"; });
  ASSERT_TRUE(got);
  uint8_t byte = 0;
  ASSERT_TRUE(ReadFull(p.b, std::span(&byte, 1)));
  EXPECT_EQ(byte, '!');
}

TEST(ParseMultistreamMessage, ValidatesFraming) {
  EXPECT_EQ(ParseMultistreamMessage(EncodeMultistreamMessage("na"))->text, "na");
  const Bytes no_newline = {0x02, 'n', 'a'};
  EXPECT_EQ(ParseMultistreamMessage(no_newline).error().message(),
            "multistream: message without newline");
  const Bytes too_long = {0x81, 0x08};
  EXPECT_FALSE(ParseMultistreamMessage(too_long));
  const Bytes partial = {0x03, 'n'};
  // A body shorter than its length prefix announces gives kVarintTruncated, the signal to wait for
  // more input rather than a framing error.
  EXPECT_TRUE(ParseMultistreamMessage(partial).error().Is(kVarintTruncated));
}

TEST(Multistream, RejectsForeignHeader) {
  StreamPair p;
  ASSERT_TRUE(p.a.Write(EncodeMultistreamMessage("/multistream/2.0.0")));
  // The responder has already written its own header when the peer's header is checked; after a
  // mismatch no proposal is read.
  Result<std::string> got = NegotiateProtocol(p.b, [](std::string_view) { return true; });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), R"(multistream: unexpected header "/multistream/2.0.0")");
}

}  // namespace
}  // namespace plovik::p2p
