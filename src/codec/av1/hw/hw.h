// Hardware AV1 encoder placeholders, so the host session can be written against them:
// on this platform none works and every encode fails with `kHardwareUnavailable`. Also
// the capture-side facts the hardware path would use (NV12 readback, adapter vendor).
#ifndef PLOVIK_CODEC_AV1_HW_HW_H_
#define PLOVIK_CODEC_AV1_HW_HW_H_

#include <cstdint>

#include "codec/av1/codec.h"

namespace plovik::hw {

inline constexpr Sentinel kHardwareUnavailable{"av1: hardware encoder unavailable"};

// "NVENC AV1": every encode and `SetBitrate` fails with `kHardwareUnavailable`.
class Encoder final : public av1::FrameEncoder, public av1::AfterPackEncoder {
 public:
  std::string_view Backend() const override { return "NVENC AV1"; }
  bool IsHardware() const override { return true; }
  av1::Size Size() const override { return {}; }
  void Close() override {}
  Result<av1::Bytes> Encode(const av1::ConstRgbaImage&, av1::Rect, bool) override {
    return kHardwareUnavailable;
  }
  Result<av1::Bytes> EncodePacked(std::span<const uint8_t>, int, int, int, bool, bool) override {
    return kHardwareUnavailable;
  }
  Result<av1::Bytes> EncodePackedAfterPack(std::span<const uint8_t>, int, int, int, bool, bool,
                                           const av1::AfterPack&) override {
    return kHardwareUnavailable;
  }
  Status SetBitrate(int) override { return kHardwareUnavailable; }
};

// "AMF": the same, without the after-pack capability.
class AMFEncoder final : public av1::FrameEncoder {
 public:
  std::string_view Backend() const override { return "AMF"; }
  bool IsHardware() const override { return true; }
  av1::Size Size() const override { return {}; }
  void Close() override {}
  Result<av1::Bytes> Encode(const av1::ConstRgbaImage&, av1::Rect, bool) override {
    return kHardwareUnavailable;
  }
  Result<av1::Bytes> EncodePacked(std::span<const uint8_t>, int, int, int, bool, bool) override {
    return kHardwareUnavailable;
  }
  Status SetBitrate(int) override { return kHardwareUnavailable; }
};

// Notes whether capture reads frames back as NV12. Writes "capture: nv12 readback %v"
// to the capture log when the value changes. Any thread.
void SetNV12Input(bool nv12);

// The PCI vendor ID of the capture adapter; nothing sets it here, so it is 0.
uint32_t CaptureAdapterVendor();

}  // namespace plovik::hw

#endif  // PLOVIK_CODEC_AV1_HW_HW_H_
