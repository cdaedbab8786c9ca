/*
 * Table tests for the UTF-8 helpers: trimming must drop only White_Space code points at both ends,
 * and lower-casing must map letters of several scripts and turn an invalid byte into U+FFFD.
 */
#include "base/unicode.h"

#include <gtest/gtest.h>

namespace plovik {
namespace {

TEST(TrimUnicodeSpace, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {" \t abc \n", "abc"},
      {"\u00a0abc\u3000", "abc"},
      {"\u2028\u2003a b\u0085", "a b"},
      {"\u200babc", "\u200babc"},  // zero-width space is not white space
      {"abc\xe3", "abc\xe3"},      // a truncated sequence stays
      {"   ", ""},
      {"", ""},
  };
  // SCOPED_TRACE names the input in any failure report, since all cases share one EXPECT.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TrimUnicodeSpace(c.in), c.want);
  }
}

TEST(ToLowerUnicode, LowersEveryScriptAndReplacesInvalidBytes) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"ABCxyz09", "abcxyz09"}, {"ÄÖÜ", "äöü"},   {"ΣΑΣ", "σασ"},
      {"ДОМ", "дом"},           {"ＡＢ", "ａｂ"},  // full-width letters
      {"a\xffZ", "a\uFFFDz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ToLowerUnicode(c.in), c.want);
  }
}

}  // namespace
}  // namespace plovik
