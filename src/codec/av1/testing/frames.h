// Test and benchmark helpers for the codecs: a synthetic desktop-like RGBA sequence,
// PSNR between RGBA pictures, AV1 keyframe detection and y4m writing for the
// command-line encoders used as references.
#ifndef PLOVIK_CODEC_AV1_TESTING_FRAMES_H_
#define PLOVIK_CODEC_AV1_TESTING_FRAMES_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace plovik::av1::testing {

// Frame `index` of a desktop-like sequence, `w` x `h` RGBA with stride 4 * w: a static
// wallpaper and panel, a terminal whose text scrolls one line every other frame, and a
// window that moves right by 4 pixels a frame.
std::vector<uint8_t> DesktopFrame(int w, int h, int index);

// PSNR in dB over R, G and B of two `w` x `h` RGBA pictures of stride 4 * w (99 when
// they are identical).
double Psnr(std::span<const uint8_t> a, std::span<const uint8_t> b, int w, int h);

// True when the temporal unit carries a key frame (parses the OBUs of libaom's
// low-overhead format).
bool IsKeyframe(std::span<const uint8_t> tu);

// Writes `frames` (RGBA, `w` x `h`) as a y4m file of 8-bit planes in `layout` ("420",
// "422" or "444"), converted with BT.601 limited or full range (chroma from the top-left
// sample of each block).
Status WriteY4m(const std::string& path, const std::vector<std::vector<uint8_t>>& frames, int w,
                int h, const std::string& layout, bool full_range = false);

// Runs `cmd` through the shell; an error names the command and its exit status.
Status RunCommand(const std::string& cmd);

// Reads a whole file.
Result<std::vector<uint8_t>> ReadFile(const std::string& path);

// The frames of an IVF file.
Result<std::vector<std::vector<uint8_t>>> ReadIvf(const std::string& path);

// A fresh temporary directory; removed with its contents by `~TempDir`.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace plovik::av1::testing

#endif  // PLOVIK_CODEC_AV1_TESTING_FRAMES_H_
