/*
 * Drives a libaom realtime AV1 encoder. `Open` resets all state, configures one-pass CBR with no
 * lag, no frame dropping and no automatic keyframes, applies screen-content controls, and
 * allocates one I420 input picture. `Frame` encodes whatever that picture holds at the next
 * timestamp and concatenates the frame packets into a reused output buffer. `SetBitrate` changes
 * the target on the open encoder. `Close` frees the picture and codec only while `ok_` is set.
 */
#include "codec/av1/aom_enc.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <aom/aomcx.h>

namespace plovik::av1::internal {

// For example, 6 threads gives 1, which means 2 tile columns.
int TileColumnsLog2(int threads) {
  if (threads >= 8) return 2;
  if (threads >= 4) return 1;
  return 0;
}

int AomEnc::Open(int width, int height, int kbps, int cpu_used, int threads, bool full_range) {
  // Releases any previous codec and picture, so `Open` can be called again on the same object. The
  // output buffer survives.
  Close();
  codec_ = {};
  cfg_ = {};
  width_ = width;
  height_ = height;
  pts_ = 0;
  aom_codec_iface_t* iface = aom_codec_av1_cx();
  if (aom_codec_enc_config_default(iface, &cfg_, AOM_USAGE_REALTIME) != AOM_CODEC_OK) return -1;
  cfg_.g_w = static_cast<unsigned>(width);
  cfg_.g_h = static_cast<unsigned>(height);
  cfg_.g_threads = static_cast<unsigned>(std::clamp(threads, 1, 8));
  cfg_.g_profile = 0;
  // With `Frame` passing a duration of 1, each frame lasts one tick of 1/60 s.
  cfg_.g_timebase = {1, 60};
  cfg_.g_error_resilient = 0;
  cfg_.g_pass = AOM_RC_ONE_PASS;
  // No lookahead, so each `aom_codec_encode` call yields its packets immediately.
  cfg_.g_lag_in_frames = 0;
  cfg_.rc_dropframe_thresh = 0;
  cfg_.rc_end_usage = AOM_CBR;
  cfg_.rc_target_bitrate = static_cast<unsigned>(kbps);
  cfg_.rc_min_quantizer = 4;
  cfg_.rc_max_quantizer = 40;
  // Keyframes then come only from the first frame or `force_keyframe`.
  cfg_.kf_mode = AOM_KF_DISABLED;
  // `ok_` stays false on this path, so `Close` will not touch the half-made codec.
  if (aom_codec_enc_init(&codec_, iface, &cfg_, 0) != AOM_CODEC_OK) return -2;
  // Results unchecked: a control this libaom lacks leaves its default in place.
  aom_codec_control(&codec_, AOME_SET_CPUUSED, std::clamp(cpu_used, 5, 10));
  aom_codec_control(&codec_, AV1E_SET_TUNE_CONTENT, AOM_CONTENT_SCREEN);
  aom_codec_control(&codec_, AV1E_SET_ENABLE_PALETTE, 1);
  aom_codec_control(&codec_, AV1E_SET_ENABLE_INTRABC, 1);
  aom_codec_control(&codec_, AV1E_SET_ENABLE_CDEF, 0u);
  aom_codec_control(&codec_, AV1E_SET_ENABLE_RESTORATION, 0u);
  aom_codec_control(&codec_, AV1E_SET_AQ_MODE, 0u);
  aom_codec_control(&codec_, AV1E_SET_COLOR_RANGE, full_range ? 1 : 0);
  // Vertical: chroma sited with the left luma column, between the two rows, which is
  // what the packing filter produces.
  aom_codec_control(&codec_, AV1E_SET_CHROMA_SAMPLE_POSITION, 1);
  aom_codec_control(&codec_, AOME_SET_MAX_INTRA_BITRATE_PCT, 300u);
  aom_codec_control(&codec_, AV1E_SET_ROW_MT, 1u);
  aom_codec_control(&codec_, AV1E_SET_TILE_COLUMNS,
                    static_cast<unsigned>(TileColumnsLog2(threads)));
  img_ = aom_img_alloc(nullptr, AOM_IMG_FMT_I420, static_cast<unsigned>(width),
                       static_cast<unsigned>(height), 32);
  if (img_ == nullptr) {
    // Destroyed here because `ok_` is still false and `Close` would skip it.
    aom_codec_destroy(&codec_);
    return -3;
  }
  // Marks the picture with the same range the encoder was told about above.
  img_->range = full_range ? AOM_CR_FULL_RANGE : AOM_CR_STUDIO_RANGE;
  ok_ = true;
  return 0;
}

int AomEnc::Frame(bool force_keyframe, const uint8_t** out) {
  *out = nullptr;
  if (!ok_) return -1;
  const aom_enc_frame_flags_t flags = force_keyframe ? AOM_EFLAG_FORCE_KF : 0;
  // `pts_` advances only after a successful encode.
  if (aom_codec_encode(&codec_, img_, pts_, 1, flags) != AOM_CODEC_OK) return -1;
  pts_++;
  // The buffer is reused, so a pointer returned by an earlier call now sees this call's bytes.
  pkt_len_ = 0;
  aom_codec_iter_t iter = nullptr;
  while (const aom_codec_cx_pkt_t* pkt = aom_codec_get_cx_data(&codec_, &iter)) {
    // Packets other than compressed frames add nothing to the output.
    if (pkt->kind != AOM_CODEC_CX_FRAME_PKT) continue;
    const size_t n = pkt->data.frame.sz;
    if (pkt_len_ + n > pkt_.size()) {
      // Example: with an empty buffer and a 100000-byte packet, capacity goes from 65536 to
      // 131072.
      size_t cap = pkt_.empty() ? 65536 : pkt_.size() * 2;
      while (cap < pkt_len_ + n)
        cap *= 2;
      try {
        pkt_.resize(cap);
      } catch (const std::bad_alloc&) {
        // Returns with `*out` still null and `pts_` already advanced past the encoded frame.
        return -1;
      }
    }
    std::memcpy(pkt_.data() + pkt_len_, pkt->data.frame.buf, n);
    pkt_len_ += n;
  }
  *out = pkt_.data();
  return static_cast<int>(pkt_len_);
}

int AomEnc::SetBitrate(int kbps) {
  if (!ok_) return -1;
  // Stored first so the fallback below applies it and `cfg()` reports it either way.
  cfg_.rc_target_bitrate = static_cast<unsigned>(kbps);
#ifdef AOM_CTRL_AV1E_SET_BITRATE_ONE_PASS_CBR
  if (aom_codec_control(&codec_, AV1E_SET_BITRATE_ONE_PASS_CBR, kbps) == AOM_CODEC_OK) return 0;
#endif
  // Older libaom has no live one-pass CBR change: apply the whole configuration.
  if (aom_codec_enc_config_set(&codec_, &cfg_) == AOM_CODEC_OK) return 0;
  return -1;
}

void AomEnc::Close() {
  // Does nothing when `Open` never succeeded or `Close` already ran.
  if (!ok_) return;
  aom_img_free(img_);
  img_ = nullptr;
  aom_codec_destroy(&codec_);
  ok_ = false;
}

const char* AomEnc::Err() {
  return aom_codec_error_detail(&codec_);
}

}  // namespace plovik::av1::internal
