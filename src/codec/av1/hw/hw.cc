/*
 * Keeps a process-wide NV12 readback flag, logging to the capture log only when it changes, and
 * reports adapter vendor 0.
 */
#include "codec/av1/hw/hw.h"

#include <atomic>

#include "logfile/logger.h"

namespace plovik::hw {

namespace {

std::atomic<bool> nv12_input{false};

}  // namespace

void SetNV12Input(bool nv12) {
  if (nv12_input.exchange(nv12) != nv12) {
    logfile::Capture().Printf("capture: nv12 readback {}", nv12);
  }
}

uint32_t CaptureAdapterVendor() {
  return 0;
}

}  // namespace plovik::hw
