// A stand-in GLES library for loader tests: every entry point is an empty function.
// FAKE_GLES_PARTIAL leaves out glClear and glViewport; FAKE_GLES_EXT_ONLY exports the
// extension names of the invalidation and query entry points instead of the core ones;
// FAKE_GLES_CLEAR_ONLY exports glClear alone.
#include "qelui/internal/gl/functions.h"

#define FAKE_DEF(type, name, ...) \
  extern "C" __attribute__((visibility("default"))) void name() {}

#if defined(FAKE_GLES_CLEAR_ONLY)
extern "C" __attribute__((visibility("default"))) void glClear() {}
#else
#if defined(FAKE_GLES_PARTIAL)
#define glClear absent_glClear
#define glViewport absent_glViewport
#endif
QELUI_GL_REQUIRED(FAKE_DEF)
#if defined(FAKE_GLES_EXT_ONLY)
FAKE_DEF(, glDiscardFramebufferEXT)
FAKE_DEF(, glBeginQueryEXT)
FAKE_DEF(, glDeleteQueriesEXT)
FAKE_DEF(, glEndQueryEXT)
FAKE_DEF(, glGenQueriesEXT)
FAKE_DEF(, glGetQueryObjectuivEXT)
#else
QELUI_GL_OPTIONAL(FAKE_DEF)
#endif
#endif
