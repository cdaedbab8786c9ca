// Any byte string as an Xcursor file: parsing must stay inside it, and a parsed image
// must feed the alpha grid.
#include <cstddef>
#include <cstdint>

#include "host/input/cursor_shape.h"
#include "host/input/xcursor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace plovik::input;
  for (int nominal : {0, 24, 48}) {
    std::optional<XcursorImage> img = ParseXcursor({data, size}, nominal);
    if (!img) continue;
    if (img->rgba.size() != size_t{4} * img->width * img->height) __builtin_trap();
    (void)AlphaGrid(img->rgba, img->width, img->height);
  }
  return 0;
}
