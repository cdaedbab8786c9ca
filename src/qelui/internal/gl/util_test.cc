/*
 * Checks `ParseGLVersion` on ES, WebGL and desktop strings, including trailing vendor text, and
 * its rejection of the "ES-CM" form. It also checks the validity and equality rules of the typed
 * GL handles.
 */
#include "qelui/internal/gl/util.h"

#include <gtest/gtest.h>

namespace qelui::gl {
namespace {

using plovik::Result;

TEST(ParseGLVersion, ReadsTheThreeForms) {
  struct Case {
    std::string_view in;
    int major, minor;
    bool es;
  } cases[] = {
      {"OpenGL ES 3.2 Mesa 22.3.6", 3, 2, true},
      {"OpenGL ES 2.0", 2, 0, true},
      {"WebGL 1.0", 2, 0, true},
      {"WebGL 2.0 (OpenGL ES 3.0 Chromium)", 3, 0, true},
      {"4.6.0 NVIDIA 535.54", 4, 6, false},
  };
  for (const Case& c : cases) {
    // Labels any failure with the input string, since the cases run in one loop.
    SCOPED_TRACE(c.in);
    Result<GLVersion> v = ParseGLVersion(c.in);
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->es, c.es);
  }
}

TEST(ParseGLVersion, RejectsTheCommonProfileForm) {
  // The "OpenGL ES " prefix does not match because '-' follows "ES", and the bare form fails on
  // the leading 'O'.
  Result<GLVersion> v = ParseGLVersion("OpenGL ES-CM 1.1");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), "failed to parse OpenGL ES version (OpenGL ES-CM 1.1)");
}

TEST(Handles, ValidityFollowsTheirNullValues) {
  EXPECT_FALSE(Uniform{-1}.Valid());
  // Only -1 is a uniform's null value, so location 0 is valid, while framebuffer 0 is not.
  EXPECT_TRUE(Uniform{0}.Valid());
  EXPECT_FALSE(Framebuffer{0}.Valid());
  EXPECT_TRUE(Framebuffer{3}.Equal(Framebuffer{3}));
}

}  // namespace
}  // namespace qelui::gl
