/*
 * Parses Xcursor files through one routine, Parse, which sees the data only through a ReadAt
 * callback, so the in-memory parser and the file loader share every check. Parse reads the 16-byte
 * file header, then the table of 12-byte entries, then the 36-byte header of each image entry. It
 * keeps the image whose width is nearest the nominal size, and only then reads that image's pixels
 * and reorders their bytes. Positions and lengths are compared with the total size in 64-bit
 * arithmetic before reading, and each callback bounds its reads again.
 */
#include "host/input/xcursor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "base/handle.h"

namespace plovik::input {
namespace {

constexpr uint32_t kImageType = 0xfffd0002;
constexpr uint32_t kMaxEntries = 64;
constexpr uint32_t kMaxSide = 512;
constexpr uint64_t kFileHeader = 16;
constexpr uint64_t kEntrySize = 12;
constexpr uint64_t kChunkHeader = 36;

uint32_t U32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Reads `out.size()` bytes at `off`; false when they are not all there.
using ReadAt = std::function<bool(uint64_t off, std::span<uint8_t> out)>;

std::optional<XcursorImage> Parse(uint64_t size, const ReadAt& read, int nominal) {
  if (nominal <= 0) nominal = kDefaultCursorSize;
  if (size < kFileHeader) return std::nullopt;
  uint8_t head[kFileHeader];
  if (!read(0, head)) return std::nullopt;
  if (std::memcmp(head, "Xcur", 4) != 0) return std::nullopt;
  // The header length at byte 4 is where the table starts, and the entry count sits at byte 12; an
  // entry has its type at byte 0 and its chunk position at byte 8; a chunk has its length at 0,
  // width at 16 and height at 20.
  const uint64_t header_len = U32(head + 4);
  const uint32_t n = U32(head + 12);
  if (header_len < kFileHeader || n < 1 || n > kMaxEntries) return std::nullopt;
  if (size < header_len + kEntrySize * n) return std::nullopt;
  std::vector<uint8_t> toc(kEntrySize * n);
  if (!read(header_len, toc)) return std::nullopt;

  struct Pick {
    uint64_t pixels;
    uint32_t w, h;
  };
  std::optional<Pick> best;
  int64_t best_dist = 0;
  for (uint32_t i = 0; i < n; i++) {
    const uint8_t* e = &toc[kEntrySize * i];
    if (U32(e) != kImageType) continue;
    const uint64_t pos = U32(e + 8);
    // pos is at most 2^32 - 1, so this sum cannot wrap in 64 bits; the same holds below for pos +
    // chunk_len + 4 * w * h, with w and h at most 512.
    if (size < pos + kChunkHeader) continue;
    uint8_t chunk[kChunkHeader];
    if (!read(pos, chunk)) continue;
    const uint64_t chunk_len = U32(chunk);
    const uint32_t w = U32(chunk + 16);
    const uint32_t h = U32(chunk + 20);
    if (chunk_len < kChunkHeader || w < 1 || w > kMaxSide || h < 1 || h > kMaxSide) continue;
    if (size < pos + chunk_len + uint64_t{4} * w * h) continue;
    // Only the width is compared; the strict < keeps the earlier entry on a tie, so widths 40 and
    // 56 at nominal 48 (both 8 away) give 40, and at nominal 0 (taken as 48) widths 32 and 64 give
    // 32.
    const int64_t dist =
        w > static_cast<uint32_t>(nominal) ? int64_t{w} - nominal : nominal - int64_t{w};
    if (!best || dist < best_dist) {
      // Pixels start right after the chunk header, whose length is taken from the file rather than
      // the 36-byte minimum.
      best = Pick{pos + chunk_len, w, h};
      best_dist = dist;
    }
  }
  if (!best) return std::nullopt;

  XcursorImage img;
  img.width = static_cast<int>(best->w);
  img.height = static_cast<int>(best->h);
  img.rgba.resize(size_t{4} * best->w * best->h);
  if (!read(best->pixels, img.rgba)) return std::nullopt;
  // Stored as 32-bit ARGB, little-endian: bytes B, G, R, A.
  for (size_t i = 0; i < img.rgba.size(); i += 4)
    std::swap(img.rgba[i], img.rgba[i + 2]);
  return img;
}

}  // namespace

std::optional<XcursorImage> ParseXcursor(std::span<const uint8_t> file, int nominal) {
  return Parse(
      file.size(),
      [file](uint64_t off, std::span<uint8_t> out) {
        // off is checked first so that file.size() - off cannot underflow.
        if (off > file.size() || file.size() - off < out.size()) return false;
        std::memcpy(out.data(), file.data() + off, out.size());
        return true;
      },
      nominal);
}

std::optional<XcursorImage> LoadXcursorRGBA(const std::string& path, int nominal) {
  // Non-blocking open: a FIFO in a theme directory must not stall the caller.
  ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  // Only regular files are parsed, and the size from fstat is what Parse checks every offset
  // against.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return std::nullopt;
  const int f = fd.get();
  return Parse(
      static_cast<uint64_t>(st.st_size),
      [f](uint64_t off, std::span<uint8_t> out) {
        size_t done = 0;
        while (done < out.size()) {
          const ssize_t r =
              ::pread(f, out.data() + done, out.size() - done, static_cast<off_t>(off + done));
          // An interrupted read is retried and a short read continues where it stopped; an error,
          // or end of file from a file that shrank, fails the whole read.
          if (r < 0 && errno == EINTR) continue;
          if (r <= 0) return false;
          done += static_cast<size_t>(r);
        }
        return true;
      },
      nominal);
}

}  // namespace plovik::input
