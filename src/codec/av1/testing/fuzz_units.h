// Shared by the decoder fuzz targets: an input is a sequence of units, each a 16-bit
// little-endian length and that many bytes (a short tail is one last unit). Every unit
// goes to the decoder; the picture lands in a 64 x 64 canvas.
#ifndef PLOVIK_CODEC_AV1_TESTING_FUZZ_UNITS_H_
#define PLOVIK_CODEC_AV1_TESTING_FUZZ_UNITS_H_

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <vector>

#include "codec/av1/codec.h"

namespace plovik::av1::internal {

// Points HOME at a scratch directory so library messages do not fill a real log.
struct FuzzHome {
  FuzzHome() {
    const auto dir = std::filesystem::temp_directory_path() / "plovik-fuzz-home";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    setenv("HOME", dir.c_str(), 1);
  }
};

inline void DecodeUnits(FrameDecoder& d, std::span<const uint8_t> in) {
  std::vector<uint8_t> pix(64 * 64 * 4);
  const RgbaImage img{pix, 256, {0, 0, 64, 64}};
  while (!in.empty()) {
    size_t n = in.size();
    if (in.size() >= 2) {
      n = std::min<size_t>(in[0] | (in[1] << 8), in.size() - 2);
      in = in.subspan(2);
    }
    (void)d.Decode(in.first(n), img, img.bounds);
    in = in.subspan(n);
  }
}

}  // namespace plovik::av1::internal

#endif  // PLOVIK_CODEC_AV1_TESTING_FUZZ_UNITS_H_
