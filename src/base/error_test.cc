/*
 * Tests of Error and Result: wrapping builds "context: cause" messages while sentinels stay
 * findable, plain errors match only by node identity, Mark and WrapAs keep the chain, errno text
 * and code survive wrapping, fmt formats errors, and Result access stops the program on value() of
 * an error.
 */
#include "base/error.h"

#include <errno.h>

#include <gtest/gtest.h>

#include "base/result.h"

namespace plovik {
namespace {

inline constexpr Sentinel kHostSessionActive{"libp2p: host session active"};
inline constexpr Sentinel kOther{"other"};

// Test helper with three outcomes: a plain formatted error for empty input, the sentinel for
// "busy", and otherwise the length as the port.
Result<int> ParsePort(std::string_view s) {
  if (s.empty()) return Errorf("config: empty port");
  // The sentinel converts implicitly to an Error, which then fills the Result.
  if (s == "busy") return kHostSessionActive;
  return static_cast<int>(s.size());
}

Status PublishAddrs(std::string_view port) {
  Result<int> p = ParsePort(port);
  if (!p) return p.error().Wrap("libp2p: publish addrs");
  return {};
}

TEST(Error, WrapKeepsCauseTextAndSentinel) {
  Status s = PublishAddrs("busy");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "libp2p: publish addrs: libp2p: host session active");
  EXPECT_TRUE(s.error().Is(kHostSessionActive));
  EXPECT_FALSE(s.error().Is(kOther));
  Error twice = s.error().Wrap("host").Wrap("serve");
  EXPECT_EQ(twice.message(), "serve: host: libp2p: publish addrs: libp2p: host session active");
  EXPECT_TRUE(twice.Is(kHostSessionActive));
  // Matching an Error built from the sentinel goes through the leaf sentinel comparison.
  EXPECT_TRUE(twice.Is(Error(kHostSessionActive)));
  ASSERT_TRUE(twice.Unwrap().has_value());
  EXPECT_EQ(twice.Unwrap()->message(), "host: libp2p: publish addrs: libp2p: host session active");
}

TEST(Error, PlainErrorsMatchOnlyByIdentity) {
  Error a("x");
  Error b("x");
  Error wrapped = a.Wrap("ctx");
  EXPECT_TRUE(wrapped.Is(a));
  // `b` has the same text as `a` but is a different node, so it does not match.
  EXPECT_FALSE(wrapped.Is(b));
  // An Errorf error carries no sentinel, so wrapping it gains none.
  EXPECT_FALSE(PublishAddrs("").error().Is(kHostSessionActive));
  EXPECT_EQ(PublishAddrs("").error().message(), "libp2p: publish addrs: config: empty port");
}

TEST(Error, SentinelWithDetailMarkAndWrapAs) {
  Error e(kOther, "other: after 5s");
  EXPECT_TRUE(e.Is(kOther));
  EXPECT_EQ(e.message(), "other: after 5s");
  // Mark keeps the message; WrapAs then replaces the text but keeps the chain, so the sentinel is
  // still found.
  Error m = Error("plain").Mark(kHostSessionActive);
  EXPECT_EQ(m.message(), "plain");
  EXPECT_TRUE(m.Is(kHostSessionActive));
  Error w = m.WrapAs("signaling dial: plain (retrying)");
  EXPECT_EQ(w.message(), "signaling dial: plain (retrying)");
  EXPECT_TRUE(w.Is(kHostSessionActive));
}

TEST(Error, ErrnoErrorIsLowerCaseAndKeepsCode) {
  Error e = ErrnoError("open store.json", ENOENT);
  EXPECT_EQ(e.message(), "open store.json: no such file or directory");
  // The code survives wrapping because errno_code searches the whole chain.
  EXPECT_EQ(e.Wrap("device").errno_code(), ENOENT);
  EXPECT_EQ(Error("x").errno_code(), 0);
}

TEST(Error, FormatsWithFmt) {
  EXPECT_EQ(fmt::format("outbound: write: {}", Error("broken pipe")),
            "outbound: write: broken pipe");
}

TEST(Result, HoldsValueOrError) {
  Result<int> ok = ParsePort("abc");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 3);
  EXPECT_EQ(ok.value(), 3);
  EXPECT_EQ(ParsePort("").value_or(-1), -1);
  Status st = OkStatus();
  EXPECT_TRUE(st.has_value());
}

TEST(ResultDeathTest, ValueOnErrorStops) {
  // value() on an error stops the program with a message that ends with the error text;
  // parentheses are escaped in the death-test pattern.
  EXPECT_DEATH(
      {
        Result<int> r = ParsePort("");
        (void)r.value();
      },
      "value\\(\\) on error: config: empty port");
}

}  // namespace
}  // namespace plovik
