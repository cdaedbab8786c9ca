// Fuzz target: a sequence of access units through the libde265 decoder into a 64 x 64
// canvas.
#include <cstdint>

#include "codec/av1/testing/fuzz_units.h"
#include "codec/hevc/decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static plovik::av1::internal::FuzzHome home;
  auto d = plovik::hevc::Libde265Decoder::Open(1);
  if (!d) return 0;
  plovik::av1::internal::DecodeUnits(**d, {data, size});
  return 0;
}
