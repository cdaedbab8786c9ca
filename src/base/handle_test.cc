/*
 * Tests the handle owners: a ScopedFd closes its pipe end once and passes ownership on a move,
 * Unique frees a temporary file with fclose, WakeFd makes its descriptor readable until drained,
 * and DynLib opens the first library in a list that loads and looks up symbols in it.
 */
#include "base/handle.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "base/dynlib.h"

namespace plovik {
namespace {

TEST(ScopedFd, ClosesOnceAndReportsNothingTheSecondTime) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ScopedFd r(fds[0]);
  {
    ScopedFd w(fds[1]);
    // The first Close closes the descriptor and leaves -1 behind, so the second Close finds
    // nothing to close and still reports success.
    EXPECT_TRUE(w.Close());
    EXPECT_FALSE(w.valid());
    EXPECT_TRUE(w.Close());
  }
  char c;
  // The only write end is closed, so read returns 0 (end of file) instead of blocking.
  EXPECT_EQ(::read(r.get(), &c, 1), 0) << "write end must be closed";
  ScopedFd moved = std::move(r);
  EXPECT_FALSE(r.valid());
  EXPECT_TRUE(moved.valid());
}

TEST(Unique, FreesWithCFunction) {
  Unique<FILE, fclose> f(std::tmpfile());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fputs("x", f.get()), 1);
}

TEST(WakeFd, WakesPoll) {
  Result<WakeFd> w = WakeFd::Open();
  ASSERT_TRUE(w);
  pollfd p{w->fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  // Two wake-ups before one Drain: the single Drain must clear both, so the last poll reports
  // nothing.
  w->Wake();
  w->Wake();
  EXPECT_EQ(::poll(&p, 1, 0), 1);
  w->Drain();
  EXPECT_EQ(::poll(&p, 1, 0), 0);
}

TEST(DynLib, LoadsFirstAvailableAndReportsMissing) {
  Result<DynLib> missing = DynLib::Open({"libdoes-not-exist.so.9", "libnor-this.so.1"});
  ASSERT_FALSE(missing);
  // rfind with position 0 checks that the message begins with "load", then every name tried,
  // joined by a comma and a space.
  EXPECT_EQ(missing.error().message().rfind("load libdoes-not-exist.so.9, libnor-this.so.1: ", 0),
            0u)
      << missing.error().message();
  Result<DynLib> libm = DynLib::Open({"libdoes-not-exist.so.9", "libm.so.6"});
  ASSERT_TRUE(libm) << libm.error().message();
  EXPECT_EQ(libm->name(), "libm.so.6");
  using CosFn = double (*)(double);
  Result<CosFn> cosine = libm->Symbol<CosFn>("cos");
  ASSERT_TRUE(cosine);
  EXPECT_DOUBLE_EQ((*cosine)(0.0), 1.0);
  Result<CosFn> none = libm->Symbol<CosFn>("no_such_symbol");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Wrap("gles").message(), "gles: load no_such_symbol: symbol not found");
}

}  // namespace
}  // namespace plovik
