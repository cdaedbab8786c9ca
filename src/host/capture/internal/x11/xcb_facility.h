// The screen-grab facility over xcb: one connection to the X server, the display list
// from RandR monitors, and rectangle grabs of the root window through a MIT-SHM segment
// (memfd passed to the server) or GetImage, converted to RGBA. A lost connection is
// reopened on the next call.
#ifndef PLOVIK_HOST_CAPTURE_INTERNAL_X11_XCB_FACILITY_H_
#define PLOVIK_HOST_CAPTURE_INTERNAL_X11_XCB_FACILITY_H_

#include <signal.h>

#include <cstdint>
#include <memory>
#include <string>

#include <xcb/xcb.h>

#include "base/handle.h"
#include "host/capture/internal/x11/capturer.h"
#include "host/capture/internal/x11/x11.h"

namespace plovik::capture::x11 {

// How the server stores a pixel of the root window's format: 32 bits per pixel with
// 8-bit channels at the given shifts, in the server's byte order.
struct PixelFormat {
  int red_shift = 16;
  int green_shift = 8;
  int blue_shift = 0;
  bool msb_first = false;
};

// Converts `w` x `h` pixels from `src` (`src_stride` bytes per row) to packed RGBA with
// full alpha at `dst` (`dst_stride` bytes per row).
void ConvertToRgba(const PixelFormat& f, const uint8_t* src, int src_stride, uint8_t* dst,
                   int dst_stride, int w, int h);

// xcb writes with plain write(2): a server that has gone raises SIGPIPE in the writing
// thread, which would end the whole program. A guard blocks SIGPIPE in its thread for its
// lifetime and consumes one raised meanwhile (unless one was pending before), so the
// write fails with EPIPE and xcb marks the connection broken. Every call into xcb here
// runs under one.
class SigpipeGuard {
 public:
  SigpipeGuard();
  ~SigpipeGuard();
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool was_pending_ = false;
};

class XcbFacility final : public Facility {
 public:
  // Connects. Errors: "x11: DISPLAY is not set", "x11: open display %q: <reason>",
  // "x11: unsupported screen format (depth %d, %d bits per pixel)".
  static Result<std::unique_ptr<XcbFacility>> Open(const Options& opts);
  ~XcbFacility() override;

  Result<std::vector<Rect>> Displays() override;
  Status Grab(Rect r, std::span<uint8_t> rgba) override;

  // True while grabs go through the shared-memory segment.
  bool using_shm() const { return shm_ok_; }

 private:
  explicit XcbFacility(Options opts);
  Status Connect();
  // Reconnects after a loss; the error of a call made on a dead connection.
  Status EnsureConnected();
  Error Lost() const;
  void SetUpShm();
  Status EnsureSegment(size_t bytes);
  void DropSegment();

  static void Disconnect(xcb_connection_t* c) { xcb_disconnect(c); }

  const Options opts_;
  const std::string name_;  // the display name for messages
  Unique<xcb_connection_t, Disconnect> conn_;
  xcb_window_t root_ = 0;
  int screen_w_ = 0;
  int screen_h_ = 0;
  PixelFormat format_;
  bool randr_monitors_ = false;
  // The shared-memory segment the server writes grabs into (parent: `conn_`).
  bool shm_ok_ = false;
  uint32_t seg_ = 0;
  void* seg_addr_ = nullptr;
  size_t seg_size_ = 0;
};

}  // namespace plovik::capture::x11

#endif  // PLOVIK_HOST_CAPTURE_INTERNAL_X11_XCB_FACILITY_H_
