/*
 * Exercises `Functions::LoadFrom` over ordered lists of shared-library names. The cases cover the
 * error for a required symbol absent from every library and the error when no library opens. They
 * also check that each symbol comes from the first library that exports it, and that query and
 * invalidation entry points fall back to their EXT names. Two more cases check that
 * `InvalidateFramebuffer` does nothing without an entry point and that `Functions::New` aborts
 * when given a non-null context.
 */
#include "qelui/internal/gl/functions.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

namespace qelui::gl {
namespace {

using plovik::Result;

// Resolves `name` straight from `lib`, so a test can compare the pointer the loader stored with
// the address the library exports; gives nullptr when the library does not open.
void* Sym(const char* lib, const char* name) {
  void* h = ::dlopen(lib, RTLD_NOW | RTLD_LOCAL);
  return h ? ::dlsym(h, name) : nullptr;
}

TEST(FunctionsLoad, NamesTheLastMissingRequiredSymbol) {
  const char* names[] = {FAKE_GLES_PARTIAL_PATH};
  Result<Functions> f = Functions::LoadFrom(names);
  ASSERT_FALSE(f);
  // The partial library lacks both glClear and glViewport, yet the message is expected to name
  // only glViewport.
  EXPECT_EQ(f.error().message(), "gl: failed to load symbol \"glViewport\"");
}

TEST(FunctionsLoad, ReportsEveryNameWhenNoLibraryOpens) {
  const char* names[] = {"libqelui-none-a.so.3.0", "libqelui-none-b.so.2"};
  Result<Functions> f = Functions::LoadFrom(names);
  ASSERT_FALSE(f);
  // Every name tried appears, quoted, in list order inside the brackets.
  EXPECT_EQ(f.error().message(),
            "gl: no OpenGL implementation could be loaded (tried [\"libqelui-none-a.so.3.0\" "
            "\"libqelui-none-b.so.2\"])");
}

TEST(FunctionsLoad, TakesEachSymbolFromTheFirstLibraryThatHasIt) {
  const char* names[] = {FAKE_GLES_CLEAR_ONLY_PATH, FAKE_GLES_FULL_PATH};
  Result<Functions> f = Functions::LoadFrom(names);
  ASSERT_TRUE(f) << f.error().message();
  // Both libraries export glClear, so the one listed first wins; glViewport exists only in the
  // full library, so it comes from the second.
  EXPECT_EQ(reinterpret_cast<void*>(f->glClear), Sym(FAKE_GLES_CLEAR_ONLY_PATH, "glClear"));
  EXPECT_EQ(reinterpret_cast<void*>(f->glViewport), Sym(FAKE_GLES_FULL_PATH, "glViewport"));
  // Optional entry points are also found in a later library.
  EXPECT_NE(f->glTexStorage2D, nullptr);
}

TEST(FunctionsLoad, FallsBackToExtensionNames) {
  const char* names[] = {FAKE_GLES_EXT_ONLY_PATH};
  Result<Functions> f = Functions::LoadFrom(names);
  ASSERT_TRUE(f) << f.error().message();
  const char* lib = FAKE_GLES_EXT_ONLY_PATH;
  EXPECT_EQ(reinterpret_cast<void*>(f->glInvalidateFramebuffer),
            Sym(lib, "glDiscardFramebufferEXT"));
  EXPECT_EQ(reinterpret_cast<void*>(f->glBeginQuery), Sym(lib, "glBeginQueryEXT"));
  EXPECT_EQ(reinterpret_cast<void*>(f->glDeleteQueries), Sym(lib, "glDeleteQueriesEXT"));
  EXPECT_EQ(reinterpret_cast<void*>(f->glEndQuery), Sym(lib, "glEndQueryEXT"));
  EXPECT_EQ(reinterpret_cast<void*>(f->glGenQueries), Sym(lib, "glGenQueriesEXT"));
  EXPECT_EQ(reinterpret_cast<void*>(f->glGetQueryObjectuiv), Sym(lib, "glGetQueryObjectuivEXT"));
  // The EXT-only library exports no core or extension name for this entry point, so it stays null
  // and the load still succeeds.
  EXPECT_EQ(f->glTexStorage2D, nullptr);
}

TEST(FunctionsLoad, InvalidateWithoutAnEntryPointDoesNothing) {
  Functions f;
  // A default-built table has no invalidation entry point; the test passes as long as this call
  // returns without crashing.
  f.InvalidateFramebuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
}

TEST(FunctionsDeathTest, RefusesAContext) {
  int ctx = 0;
  // `New` must abort with a message containing "non-nil context" when handed a non-null context
  // pointer.
  EXPECT_DEATH((void)Functions::New(&ctx, true), "non-nil context");
}

}  // namespace
}  // namespace qelui::gl
