/*
 * Builds test inputs and checks for the codecs: a synthetic desktop RGBA sequence drawn with
 * rectangle fills and hashed glyph bits, an RGB PSNR, a walk over AV1 OBU headers that finds the
 * first frame header and reads its key-frame bits, and RGB-to-YUV conversion into y4m files for
 * command-line encoders. It also reads their output back (whole files, IVF frames), runs shell
 * commands with their exit status turned into errors, and owns a scratch directory that is deleted
 * with its contents when the `TempDir` is destroyed.
 */
#include "codec/av1/testing/frames.h"

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace plovik::av1::testing {

namespace {

// Clamps the rectangle to the picture, so any part outside is skipped and an empty or inverted
// rectangle writes nothing; alpha is always set to 255.
void Fill(std::vector<uint8_t>& px, int w, int h, int x0, int y0, int x1, int y1, uint8_t r,
          uint8_t g, uint8_t b) {
  x0 = std::clamp(x0, 0, w);
  x1 = std::clamp(x1, 0, w);
  y0 = std::clamp(y0, 0, h);
  y1 = std::clamp(y1, 0, h);
  for (int y = y0; y < y1; y++) {
    for (int x = x0; x < x1; x++) {
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = r;
      p[1] = g;
      p[2] = b;
      p[3] = 255;
    }
  }
}

// A glyph-like pattern for character `c` in an 8 x 12 cell (deterministic bits).
bool GlyphBit(uint32_t c, int gx, int gy) {
  // Only columns 1 to 6 and rows 2 to 9 can light, which leaves a blank margin between
  // neighbouring cells.
  if (gx == 0 || gx == 7 || gy < 2 || gy > 9) return false;
  uint32_t v = (c * 2654435761u) ^ (static_cast<uint32_t>(gy) * 40503u);
  // The shift `gx + gy % 5` ranges from 1 to 10, so each row samples a different window of the
  // hashed value.
  return ((v >> (gx + gy % 5)) & 1) != 0;
}

}  // namespace

std::vector<uint8_t> DesktopFrame(int w, int h, int index) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  // Wallpaper: a smooth diagonal gradient.
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      // With x below w, `x * 60 / w` is 0 to 59, so red spans 30 to 89; green likewise spans 60 to
      // 139 and blue 120 to 179; `std::max(..., 1)` keeps a zero size from dividing by zero.
      p[0] = static_cast<uint8_t>(30 + (x * 60) / std::max(w, 1));
      p[1] = static_cast<uint8_t>(60 + (y * 80) / std::max(h, 1));
      p[2] = static_cast<uint8_t>(120 + ((x + y) * 60) / std::max(w + h, 1));
      p[3] = 255;
    }
  }
  // Panel along the top.
  Fill(px, w, h, 0, 0, w, std::max(h / 30, 2), 40, 40, 48);
  // Terminal on the left half with text scrolling one line every other frame.
  const int tx0 = w / 16, ty0 = h / 10, tx1 = w / 2, ty1 = h - h / 10;
  Fill(px, w, h, tx0, ty0, tx1, ty1, 16, 16, 20);
  // Frames 0 and 1 share a scroll of 0, frames 2 and 3 a scroll of 1, so the text moves every
  // other frame.
  const int scroll = index / 2;
  for (int y = ty0 + 4; y + 12 <= ty1; y += 12) {
    const int line = (y - ty0) / 12 + scroll;
    for (int x = tx0 + 4; x + 8 <= tx1; x += 8) {
      const int col = (x - tx0) / 8;
      if ((line * 7 + col * 3) % 11 == 0) continue;  // word gaps
      const uint32_t ch = static_cast<uint32_t>(line * 131 + col);
      for (int gy = 0; gy < 12; gy++) {
        for (int gx = 0; gx < 8; gx++) {
          if (GlyphBit(ch, gx, gy))
            Fill(px, w, h, x + gx, y + gy, x + gx + 1, y + gy + 1, 200, 220, 200);
        }
      }
    }
  }
  // A window moving right, with a title bar and some content blocks.
  const int ww = w / 3, wh = h / 3;
  // The x position wraps modulo w - ww: for w = 64, ww = 21, so index 0 gives 32 and index 3 gives
  // 44 % 43 = 1.
  const int wx = (w / 2 + index * 4) % std::max(w - ww, 1), wy = h / 2;
  Fill(px, w, h, wx, wy, wx + ww, wy + wh, 235, 235, 240);
  Fill(px, w, h, wx, wy, wx + ww, wy + std::max(wh / 10, 2), 60, 90, 160);
  for (int i = 0; i < 4; i++) {
    Fill(px, w, h, wx + 8 + i * ww / 4, wy + wh / 4, wx + (i + 1) * ww / 4, wy + wh / 2,
         static_cast<uint8_t>(200 - i * 40), static_cast<uint8_t>(80 + i * 40), 90);
  }
  return px;
}

// Only R, G and B enter the sum; alpha is ignored. Both spans must hold at least 4 * w * h bytes.
double Psnr(std::span<const uint8_t> a, std::span<const uint8_t> b, int w, int h) {
  double se = 0;
  const size_t n = static_cast<size_t>(w) * h;
  for (size_t i = 0; i < n; i++) {
    for (int c = 0; c < 3; c++) {
      const double d = static_cast<double>(a[i * 4 + c]) - static_cast<double>(b[i * 4 + c]);
      se += d * d;
    }
  }
  // Identical pictures would make the log of an infinite ratio, so a fixed 99 stands in.
  if (se == 0) return 99;
  // Example: every channel off by 1 gives mse 1 and 10 * log10(65025), about 48.1 dB.
  const double mse = se / (3.0 * static_cast<double>(n));
  return 10 * std::log10(255.0 * 255.0 / mse);
}

namespace {

// Little-endian base-128: each byte adds its low 7 bits, a clear top bit ends the value; bytes
// 0x96 0x01 give 22 + 128 = 150. Fails when data runs out or an eighth byte still has the top bit
// set.
bool ReadLeb128(std::span<const uint8_t> d, size_t& pos, uint64_t& v) {
  v = 0;
  for (int i = 0; i < 8; i++) {
    if (pos >= d.size()) return false;
    const uint8_t b = d[pos++];
    v |= uint64_t{b & 0x7Fu} << (7 * i);
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

}  // namespace

bool IsKeyframe(std::span<const uint8_t> tu) {
  size_t pos = 0;
  while (pos < tu.size()) {
    const uint8_t hdr = tu[pos++];
    // Header bits 3 to 6 give the OBU type, bit 2 says an extension byte follows, bit 1 says a
    // size field follows.
    const int type = (hdr >> 3) & 0xF;
    const bool ext = (hdr & 0x4) != 0;
    const bool has_size = (hdr & 0x2) != 0;
    if (ext) pos++;
    // Without a size field the OBU runs to the end of the unit; `std::min` keeps a skipped
    // extension byte past the end from underflowing.
    uint64_t size = tu.size() - std::min(pos, tu.size());
    if (has_size && !ReadLeb128(tu, pos, size)) return false;
    if (pos + size > tu.size()) return false;
    constexpr int kFrameHeader = 3, kFrame = 6;
    // Only the first frame header or frame OBU is examined: its top bit is show_existing_frame and
    // the next two bits are frame_type, where 0 is a key frame.
    if ((type == kFrameHeader || type == kFrame) && size > 0) {
      const uint8_t b = tu[pos];
      const bool show_existing = (b & 0x80) != 0;
      const int frame_type = (b >> 5) & 0x3;
      return !show_existing && frame_type == 0;
    }
    pos += size;
  }
  // Empty input or a unit with no frame OBU counts as not a key frame.
  return false;
}

Status WriteY4m(const std::string& path, const std::vector<std::vector<uint8_t>>& frames, int w,
                int h, const std::string& layout, bool full_range) {
  // Y from R, G, B, U from R, G, B, V from R, G, B, Y offset.
  const int lim[10] = {66, 129, 25, -38, -74, 112, 112, -94, -18, 16};
  // Coefficients are scaled by 256. White in limited range: (66 + 129 + 25) * 255 + 128 = 56228,
  // shifted right by 8 is 219, plus 16 gives 235; in full range 256 * 255 + 128 shifts to 255.
  const int full[10] = {77, 150, 29, -43, -85, 128, 128, -107, -21, 0};
  const int* k = full_range ? full : lim;
  auto clamp8 = [](int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
  std::ofstream out(path, std::ios::binary);
  if (!out) return Errorf("y4m: open {}", path);
  // The header declares 60 frames per second, progressive, square pixels and the chroma layout
  // given.
  out << "YUV4MPEG2 W" << w << " H" << h << " F60:1 Ip A1:1 C" << layout << "\n";
  // Only 444 keeps full chroma width and only 420 halves the height, rounding up: w = 65 gives cw
  // = 33.
  const int cw = layout == "444" ? w : (w + 1) / 2;
  const int ch = layout == "420" ? (h + 1) / 2 : h;
  for (const auto& f : frames) {
    out << "FRAME\n";
    std::vector<uint8_t> y(static_cast<size_t>(w) * h), u(static_cast<size_t>(cw) * ch),
        v(u.size());
    for (int yy = 0; yy < h; yy++) {
      for (int x = 0; x < w; x++) {
        const uint8_t* p = &f[(static_cast<size_t>(yy) * w + x) * 4];
        y[static_cast<size_t>(yy) * w + x] =
            clamp8(k[9] + ((k[0] * p[0] + k[1] * p[1] + k[2] * p[2] + 128) >> 8));
      }
    }
    for (int cy = 0; cy < ch; cy++) {
      for (int cx = 0; cx < cw; cx++) {
        // Each chroma sample takes the top-left pixel of its block, with `std::min` keeping the
        // index inside the picture.
        const int sx = cw == w ? cx : std::min(cx * 2, w - 1);
        const int sy = ch == h ? cy : std::min(cy * 2, h - 1);
        const uint8_t* p = &f[(static_cast<size_t>(sy) * w + sx) * 4];
        u[static_cast<size_t>(cy) * cw + cx] =
            clamp8(128 + ((k[3] * p[0] + k[4] * p[1] + k[5] * p[2] + 128) >> 8));
        v[static_cast<size_t>(cy) * cw + cx] =
            clamp8(128 + ((k[6] * p[0] + k[7] * p[1] + k[8] * p[2] + 128) >> 8));
      }
    }
    out.write(reinterpret_cast<const char*>(y.data()), static_cast<std::streamsize>(y.size()));
    out.write(reinterpret_cast<const char*>(u.data()), static_cast<std::streamsize>(u.size()));
    out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size()));
  }
  // Stream failures stick, so this one check covers every write above.
  if (!out) return Errorf("y4m: write {}", path);
  return OkStatus();
}

Status RunCommand(const std::string& cmd) {
  // `std::system` returns -1 when no process could start; otherwise it is a wait status decoded
  // below.
  const int rc = std::system(cmd.c_str());  // NOLINT: test-only, fixed commands
  if (rc == -1) return Errorf("run {:?}: cannot start", cmd);
  if (!WIFEXITED(rc) || WEXITSTATUS(rc) != 0) {
    // A command killed by a signal has no exit code and is reported as -1.
    return Errorf("run {:?}: exit status {}", cmd, WIFEXITED(rc) ? WEXITSTATUS(rc) : -1);
  }
  return OkStatus();
}

Result<std::vector<uint8_t>> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Errorf("read {}: cannot open", path);
  // The extra parentheses keep this from parsing as a function declaration.
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

Result<std::vector<std::vector<uint8_t>>> ReadIvf(const std::string& path) {
  Result<std::vector<uint8_t>> data = ReadFile(path);
  if (!data) return data.error();
  const std::vector<uint8_t>& d = *data;
  // An IVF file starts with a 32-byte header beginning "DKIF"; bytes 6 and 7 hold the header
  // length, little-endian.
  if (d.size() < 32 || d[0] != 'D' || d[1] != 'K' || d[2] != 'I' || d[3] != 'F') {
    return Errorf("ivf {}: bad header", path);
  }
  const size_t hdr = d[6] | (d[7] << 8);
  std::vector<std::vector<uint8_t>> frames;
  // Each frame has a 12-byte header, a 4-byte little-endian size then a timestamp that is skipped;
  // fewer than 12 trailing bytes end the loop without error.
  for (size_t pos = hdr; pos + 12 <= d.size();) {
    // Byte 3 is widened to size_t before the 24-bit shift.
    const size_t n = d[pos] | (d[pos + 1] << 8) | (d[pos + 2] << 16) | (size_t{d[pos + 3]} << 24);
    pos += 12;
    if (pos + n > d.size()) return Errorf("ivf {}: truncated frame", path);
    frames.emplace_back(d.begin() + static_cast<ptrdiff_t>(pos),
                        d.begin() + static_cast<ptrdiff_t>(pos + n));
    pos += n;
  }
  return frames;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "plovik-codec-XXXXXX").string();
  // `mkdtemp` fills in the X's in place; on failure `path_` stays empty, and the destructor then
  // does nothing.
  if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // The `error_code` overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace plovik::av1::testing
