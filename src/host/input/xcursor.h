// Reading Xcursor files: the image nearest a nominal size, as RGBA. Every offset and
// size in the file is checked against the file's length with 64-bit arithmetic, so a
// damaged or hostile file gives no result, never a read outside it.
#ifndef PLOVIK_HOST_INPUT_XCURSOR_H_
#define PLOVIK_HOST_INPUT_XCURSOR_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace plovik::input {

// One cursor bitmap: width x height pixels, 4 bytes each (R, G, B, A as stored in the
// file, premultiplied; not un-premultiplied), rows packed.
struct XcursorImage {
  std::vector<uint8_t> rgba;
  int width = 0;
  int height = 0;
};

// The nominal size used when none (0 or less) is given.
inline constexpr int kDefaultCursorSize = 48;

// Parses a whole Xcursor file held in memory. Among the valid images (type 0xfffd0002,
// chunk header at least 36 bytes, 1 to 512 pixels wide and high, pixels inside the file)
// the one whose width is nearest `nominal` wins, the first in the table on a tie. No
// result for a file shorter than 16 bytes, a wrong magic, a header shorter than 16
// bytes, fewer than 1 or more than 64 table entries, a table past the end, or no valid
// image.
std::optional<XcursorImage> ParseXcursor(std::span<const uint8_t> file, int nominal);

// The same for the regular file at `path`, reading only the header, the table, the
// image headers and the chosen image's pixels. No result when it cannot be opened or
// is not a regular file.
std::optional<XcursorImage> LoadXcursorRGBA(const std::string& path, int nominal);

}  // namespace plovik::input

#endif  // PLOVIK_HOST_INPUT_XCURSOR_H_
