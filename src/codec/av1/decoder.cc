#include "codec/av1/decoder.h"

namespace plovik::av1 {

Result<std::unique_ptr<FrameDecoder>> NewDav1dDecoder() {
  Result<std::unique_ptr<Dav1dDecoder>> d = Dav1dDecoder::Open(CodecThreads());
  if (!d) return d.error();
  return std::unique_ptr<FrameDecoder>(std::move(*d));
}

Result<std::unique_ptr<Decoder>> NewDecoder() {
  return Decoder::Open(CodecThreads());
}

namespace internal {

Result<std::unique_ptr<FrameDecoder>> OpenSoftwareDecoder(DecoderOpener dav1d, DecoderOpener aom) {
  if (Result<std::unique_ptr<FrameDecoder>> d = dav1d(); d) return d;
  return aom();
}

}  // namespace internal

Result<std::unique_ptr<FrameDecoder>> OpenDecoder() {
  // The platform decoders of other systems (MediaCodec, D3D11VA, VideoToolbox) do not
  // exist here, so the software decoders are the whole choice.
  return internal::OpenSoftwareDecoder(&NewDav1dDecoder, [] {
    Result<std::unique_ptr<Decoder>> d = NewDecoder();
    if (!d) return Result<std::unique_ptr<FrameDecoder>>(d.error());
    return Result<std::unique_ptr<FrameDecoder>>(std::move(*d));
  });
}

}  // namespace plovik::av1
