// The libaom encoder context of one `Encoder`: configuration, input picture and the
// output buffer that collects a call's packets. Returns small result codes; the
// `Encoder` turns them into error values.
#ifndef PLOVIK_CODEC_AV1_AOM_ENC_H_
#define PLOVIK_CODEC_AV1_AOM_ENC_H_

#include <cstdint>
#include <vector>

#include <aom/aom_encoder.h>
#include <aom/aom_image.h>

namespace plovik::av1::internal {

class AomEnc {
 public:
  AomEnc() = default;
  AomEnc(const AomEnc&) = delete;
  AomEnc& operator=(const AomEnc&) = delete;
  ~AomEnc() { Close(); }

  // 0, or -1 (default configuration unreadable), -2 (encoder init), -3 (picture alloc).
  int Open(int width, int height, int kbps, int cpu_used, int threads, bool full_range);
  // Bytes produced (0 allowed) with `*out` at the output buffer, or -1.
  int Frame(bool force_keyframe, const uint8_t** out);
  // 0, or -1 when neither the live change nor a configuration update took.
  int SetBitrate(int kbps);
  uint8_t* Plane(int i) const { return img_->planes[i]; }
  int Stride(int i) const { return img_->stride[i]; }
  // Frees the picture and the codec; the output buffer stays for a reopen.
  void Close();
  bool ok() const { return ok_; }
  // libaom's error detail, or null.
  const char* Err();
  const aom_codec_enc_cfg_t& cfg() const { return cfg_; }

 private:
  aom_codec_ctx_t codec_{};
  aom_codec_enc_cfg_t cfg_{};
  aom_image_t* img_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  int64_t pts_ = 0;
  bool ok_ = false;
  std::vector<uint8_t> pkt_;  // capacity grows from 64 KiB by doubling
  size_t pkt_len_ = 0;
};

// log2 of the tile columns for `threads`: 0 up to 3, 1 for 4 to 7, 2 from 8.
int TileColumnsLog2(int threads);

}  // namespace plovik::av1::internal

#endif  // PLOVIK_CODEC_AV1_AOM_ENC_H_
