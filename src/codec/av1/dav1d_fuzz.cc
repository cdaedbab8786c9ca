// Fuzz target: a sequence of units through the dav1d decoder into a 64 x 64 canvas.
#include <cstdint>
#include <cstdlib>

#include "codec/av1/decoder.h"
#include "codec/av1/testing/fuzz_units.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static plovik::av1::internal::FuzzHome home;
  auto d = plovik::av1::Dav1dDecoder::Open(2);
  if (!d) return 0;
  plovik::av1::internal::DecodeUnits(**d, {data, size});
  return 0;
}
