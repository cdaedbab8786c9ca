/*
 * Holds one xcb connection to the X server and serves two requests over it: listing display
 * rectangles (RandR 1.5 monitors, or the whole root window when those are unavailable) and
 * grabbing a rectangle of the root window into a caller's RGBA buffer. Connect resolves the
 * screen, requires 32-bit pixels with 8-bit channels and records their layout, then SetUpShm
 * decides whether grabs go through a memfd shared with the server. EnsureSegment creates or grows
 * that segment on demand, and DropSegment releases it. Each public entry point holds a
 * SigpipeGuard and first calls EnsureConnected, so a broken connection is torn down and reopened
 * on the next call.
 */
#include "host/capture/internal/x11/xcb_facility.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <xcb/randr.h>
#include <xcb/shm.h>

#include "base/text.h"
#include "logfile/logger.h"

namespace plovik::capture::x11 {
namespace {

// Owns a reply or error struct that xcb allocates with malloc, releasing it with free.
template <typename T>
using Reply = Unique<T, free>;

// Maps xcb_connection_has_error codes to the reason that follows the display name in connection
// errors; an unknown code is printed as its number.
std::string ConnErrorText(int code) {
  switch (code) {
    case XCB_CONN_ERROR:
      return "connection failed";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
      return "extension not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
      return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
      return "request too long";
    case XCB_CONN_CLOSED_PARSE_ERR:
      return "invalid display name";
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      return "no such screen";
    case XCB_CONN_CLOSED_FDPASSING_FAILED:
      return "file descriptor passing failed";
    default:
      return fmt::format("connection error {}", code);
  }
}

// The shift of an 8-bit channel mask, or -1 for any other mask.
int ChannelShift(uint32_t mask) {
  // A zero mask has no set bit, and __builtin_ctz is undefined for zero, so it is rejected first.
  if (mask == 0) return -1;
  // Shifts the mask down to its lowest set bit; only exactly eight contiguous ones then equal
  // 0xff. Example: 0xff0000 has ctz 16 and leaves 0xff, so 16; 0x3ff00000 leaves 0x3ff and gives
  // -1.
  const int s = __builtin_ctz(mask);
  return (mask >> s) == 0xff ? s : -1;
}

// True for a display name that reaches the server over a local socket, where the
// shared-memory segment can be passed as a descriptor.
bool IsLocalDisplay(const std::string& name) {
  char* host = nullptr;
  int display = 0;
  int screen = 0;
  // An empty name is passed as null so xcb reads DISPLAY itself; a name xcb cannot parse counts as
  // not local.
  if (xcb_parse_display(name.empty() ? nullptr : name.c_str(), &host, &display, &screen) == 0) {
    return false;
  }
  // xcb_parse_display allocates the host string; this frees it on the return below.
  Unique<char, free> owned(host);
  // No host part (as in ":1") or the host "unix" means a Unix-domain socket; any other host name
  // counts as remote.
  return host == nullptr || host[0] == '\0' || std::strcmp(host, "unix") == 0;
}

// An explicit display in the options wins over DISPLAY; with neither, the empty result makes
// Connect fail with "DISPLAY is not set".
std::string DisplayName(const Options& opts) {
  if (!opts.display.empty()) return opts.display;
  const char* env = std::getenv("DISPLAY");
  return env != nullptr ? env : "";
}

}  // namespace

// Records whether SIGPIPE was already pending before blocking it, so the destructor can tell a
// signal raised during the guard from one that predates it.
SigpipeGuard::SigpipeGuard() {
  sigemptyset(&pipe_);
  sigaddset(&pipe_, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
}

SigpipeGuard::~SigpipeGuard() {
  sigset_t pending;
  sigpending(&pending);
  // Only a SIGPIPE that became pending during the guard's life is consumed; one pending beforehand
  // is left for the restored mask to deliver.
  if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
    // A zero timeout makes sigtimedwait take the pending signal without waiting; it is retried
    // only when interrupted by another signal.
    const struct timespec zero {};
    while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  // Restoring the mask comes after consuming the signal, otherwise the pending SIGPIPE would be
  // delivered at this point.
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

namespace {

// Four pixels at a time in a portable vector type (SSE2 on x86-64): B, G, R, X in
// memory becomes R, G, B, A by swapping the outer channels and setting alpha.
using U32x4 = uint32_t __attribute__((vector_size(16)));

// Works on one uint32_t or on each U32x4 lane: bits 0-7 and 16-23 trade places, green stays, the
// top byte becomes 0xff. Example: memory 99 66 33 00 (B, G, R, X) reads as 0x00336699 and becomes
// 0xff996633, stored as 33 66 99 ff.
template <typename T>
T SwapOuterSetAlpha(T v) {
  return ((v >> 16) & 0xffu) | (v & 0xff00u) | ((v & 0xffu) << 16) | 0xff000000u;
}

void ConvertStandardRow(const uint8_t* s, uint8_t* d, int w) {
  int x = 0;
  // Blocks of four pixels (16 bytes) go through the vector type; memcpy avoids any alignment
  // assumption on either buffer.
  for (; x + 4 <= w; x += 4) {
    U32x4 v;
    std::memcpy(&v, s + 4 * x, sizeof v);
    v = SwapOuterSetAlpha(v);
    std::memcpy(d + 4 * x, &v, sizeof v);
  }
  // The last w % 4 pixels, for example 3 of a 1023-pixel row, take the scalar path.
  for (; x < w; x++) {
    uint32_t v;
    std::memcpy(&v, s + 4 * x, 4);
    v = SwapOuterSetAlpha(v);
    std::memcpy(d + 4 * x, &v, 4);
  }
}

}  // namespace

void ConvertToRgba(const PixelFormat& f, const uint8_t* src, int src_stride, uint8_t* dst,
                   int dst_stride, int w, int h) {
  // The vector path needs red, green and blue at bits 16, 8 and 0 of a little-endian word on a
  // little-endian host, so memory order is B, G, R, X.
  const bool standard = f.red_shift == 16 && f.green_shift == 8 && f.blue_shift == 0 &&
                        !f.msb_first && std::endian::native == std::endian::little;
  for (int y = 0; y < h; y++) {
    // Row offsets are widened to 64 bits so y * stride cannot overflow int.
    const uint8_t* s = src + int64_t{y} * src_stride;
    uint8_t* d = dst + int64_t{y} * dst_stride;
    if (standard) {
      ConvertStandardRow(s, d, w);
      continue;
    }
    for (int x = 0; x < w; x++) {
      const uint8_t* p = s + 4 * x;
      // Reassembles each pixel in the server's byte order whatever the host order, so the shifts
      // taken from the visual masks apply directly.
      const uint32_t v =
          f.msb_first
              ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]})
              : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 |
                 uint32_t{p[0]});
      // The cast keeps the low eight bits after the shift, which is the whole channel because
      // ChannelShift accepted only 8-bit masks.
      d[4 * x + 0] = static_cast<uint8_t>(v >> f.red_shift);
      d[4 * x + 1] = static_cast<uint8_t>(v >> f.green_shift);
      d[4 * x + 2] = static_cast<uint8_t>(v >> f.blue_shift);
      d[4 * x + 3] = 255;
    }
  }
}

// name_ is declared after opts_, so it is initialised from the already moved-in options.
XcbFacility::XcbFacility(Options opts) : opts_(std::move(opts)), name_(DisplayName(opts_)) {}

XcbFacility::~XcbFacility() {
  // DropSegment's detach and the disconnect both write to the socket, so they run under a SIGPIPE
  // guard, detach first.
  const SigpipeGuard guard;
  DropSegment();
  conn_.reset();
}

// The constructor is private, so Open is the only way to get a facility, and each one it returns
// has connected once.
Result<std::unique_ptr<XcbFacility>> XcbFacility::Open(const Options& opts) {
  std::unique_ptr<XcbFacility> f(new XcbFacility(opts));
  const SigpipeGuard guard;
  if (Status s = f->Connect(); !s) return s.error();
  return f;
}

// Builds the whole connection state in locals and commits it to the members only after every check
// passes, so a failed reconnect leaves conn_ empty and nothing half set.
Status XcbFacility::Connect() {
  if (name_.empty()) return Errorf("x11: DISPLAY is not set");
  int screen_num = 0;
  // xcb_connect returns a connection object even when it fails, so the error is read from it; the
  // Unique disconnects it on every early return.
  Unique<xcb_connection_t, Disconnect> c(xcb_connect(name_.c_str(), &screen_num));
  if (const int e = xcb_connection_has_error(c.get()); e != 0) {
    return Errorf("x11: open display {}: {}", Quote(name_), ConnErrorText(e));
  }
  const xcb_setup_t* setup = xcb_get_setup(c.get());
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
  // Walks to the screen number from the display name (":0.1" means screen 1); it.rem reaching zero
  // means the server has fewer screens.
  for (int i = 0; i < screen_num && it.rem > 0; i++)
    xcb_screen_next(&it);
  if (it.rem <= 0) return Errorf("x11: open display {}: no such screen", Quote(name_));
  const xcb_screen_t* screen = it.data;

  int bpp = 0;
  // Looks up the bits per pixel of the root depth's image format; bpp stays 0 if none matches,
  // which fails the check below.
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f)) {
    if (f.data->depth == screen->root_depth) bpp = f.data->bits_per_pixel;
  }
  const xcb_visualtype_t* visual = nullptr;
  // Searches the allowed depths for the root visual to read its channel masks; the outer loop
  // stops once it is found.
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0 && visual == nullptr;
       xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
      if (v.data->visual_id == screen->root_visual) {
        visual = v.data;
        break;
      }
    }
  }
  PixelFormat format;
  if (visual != nullptr) {
    format.red_shift = ChannelShift(visual->red_mask);
    format.green_shift = ChannelShift(visual->green_mask);
    format.blue_shift = ChannelShift(visual->blue_mask);
  }
  // Image byte order is a server-wide setup field and decides how ConvertToRgba assembles the four
  // bytes of a pixel.
  format.msb_first = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  // ConvertToRgba reads four bytes per pixel and one byte per channel, so only 32-bit pixels with
  // three 8-bit channels are accepted.
  if (bpp != 32 || visual == nullptr || format.red_shift < 0 || format.green_shift < 0 ||
      format.blue_shift < 0) {
    return Errorf("x11: unsupported screen format (depth {}, {} bits per pixel)",
                  screen->root_depth, bpp);
  }

  bool monitors = false;
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c.get(), &xcb_randr_id);
  if (randr != nullptr && randr->present) {
    Reply<xcb_randr_query_version_reply_t> v(
        xcb_randr_query_version_reply(c.get(), xcb_randr_query_version(c.get(), 1, 5), nullptr));
    monitors = v && (v->major_version > 1 || v->minor_version >= 5);
  }

  // A segment id is only valid on the connection that attached it, so any segment is released
  // before conn_ is replaced.
  DropSegment();
  conn_ = std::move(c);
  root_ = screen->root;
  screen_w_ = screen->width_in_pixels;
  screen_h_ = screen->height_in_pixels;
  format_ = format;
  randr_monitors_ = monitors;
  // SetUpShm reads conn_, so it runs after the new connection is stored.
  SetUpShm();
  return OkStatus();
}

Status XcbFacility::EnsureConnected() {
  if (conn_ && xcb_connection_has_error(conn_.get()) == 0) return OkStatus();
  // The server went away: the segment died with the connection.
  if (seg_addr_ != nullptr) ::munmap(seg_addr_, seg_size_);
  seg_addr_ = nullptr;
  seg_size_ = 0;
  seg_ = 0;
  // Resetting conn_ disconnects the dead connection; if Connect then fails, conn_ stays empty and
  // the next call tries again.
  conn_.reset();
  return Connect();
}

Error XcbFacility::Lost() const {
  // Tagged kConnectionLost so callers can tell a vanished server from other X errors with Is().
  return Error(kConnectionLost, fmt::format("x11: display {} connection lost", Quote(name_)));
}

void XcbFacility::SetUpShm() {
  // Starts false so every early return leaves grabs on GetImage.
  shm_ok_ = false;
  if (!opts_.use_shm) return;
  std::string why;
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn_.get(), &xcb_shm_id);
  // The segment is passed as a file descriptor, which only travels over a Unix socket, so a remote
  // display is ruled out before any query.
  if (!IsLocalDisplay(name_)) {
    why = "remote display";
  } else if (ext == nullptr || !ext->present) {
    why = "no MIT-SHM extension";
  } else {
    Reply<xcb_shm_query_version_reply_t> v(
        xcb_shm_query_version_reply(conn_.get(), xcb_shm_query_version(conn_.get()), nullptr));
    // AttachFd, used by EnsureSegment, needs MIT-SHM 1.2; versions 1.0 and 1.1, major 0 and a
    // failed query all fall back.
    if (!v || (v->major_version == 1 && v->minor_version < 2) || v->major_version < 1) {
      why = "MIT-SHM older than 1.2";
    }
  }
  if (!why.empty()) {
    logfile::Capture().Printf("capture: x11: MIT-SHM unavailable ({}); grabbing with GetImage",
                              why);
    return;
  }
  shm_ok_ = true;
}

Status XcbFacility::EnsureSegment(size_t bytes) {
  // The segment is reused while it is at least as large as the request, so a smaller grab after a
  // larger one keeps it; only growth replaces it.
  if (seg_addr_ != nullptr && seg_size_ >= bytes) return OkStatus();
  DropSegment();
  // memfd gives an anonymous file with no filesystem name; MFD_CLOEXEC keeps it out of child
  // processes.
  ScopedFd fd(::memfd_create("plovik-x11-grab", MFD_CLOEXEC));
  if (!fd.valid()) return ErrnoError("x11: memfd_create", errno);
  // A new memfd is empty; ftruncate gives it the segment's size.
  if (::ftruncate(fd.get(), static_cast<off_t>(bytes)) != 0) {
    return ErrnoError("x11: ftruncate", errno);
  }
  // MAP_SHARED makes the server's writes through its own mapping visible here.
  void* addr = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (addr == MAP_FAILED) return ErrnoError("x11: mmap", errno);
  // Returns before this point close the descriptor through ScopedFd and leave no segment, since
  // DropSegment already ran.
  const uint32_t seg = xcb_generate_id(conn_.get());
  // xcb closes the descriptor once it is sent.
  Reply<xcb_generic_error_t> err(
      xcb_request_check(conn_.get(), xcb_shm_attach_fd_checked(conn_.get(), seg, fd.release(), 0)));
  // The checked request waits for the server's answer, so a rejected attach is caught here rather
  // than at the first grab; no error while the connection is broken means the send itself failed.
  if (err || xcb_connection_has_error(conn_.get()) != 0) {
    ::munmap(addr, bytes);
    if (!err) return Lost();
    return Errorf("x11: shm attach: X error {}", err->error_code);
  }
  // Members are set only after the attach succeeded, keeping seg_addr_ non-null exactly when the
  // server knows seg_.
  seg_ = seg;
  seg_addr_ = addr;
  seg_size_ = bytes;
  return OkStatus();
}

void XcbFacility::DropSegment() {
  if (seg_addr_ == nullptr) return;
  // On a broken connection no detach is sent; the flush sends it now rather than with some later
  // request.
  if (conn_ && xcb_connection_has_error(conn_.get()) == 0) {
    xcb_shm_detach(conn_.get(), seg_);
    xcb_flush(conn_.get());
  }
  ::munmap(seg_addr_, seg_size_);
  seg_addr_ = nullptr;
  seg_size_ = 0;
  seg_ = 0;
}

// Issues both requests before reading either reply, and each reply is owned together with its
// separate error.
Result<std::vector<Rect>> XcbFacility::Displays() {
  const SigpipeGuard guard;
  if (Status s = EnsureConnected(); !s) return s.error();
  xcb_connection_t* c = conn_.get();
  // One round trip: the root's current size (it follows screen resizes) and the monitors.
  const xcb_get_geometry_cookie_t geo_cookie = xcb_get_geometry(c, root_);
  xcb_randr_get_monitors_cookie_t mon_cookie{};
  // The last argument 1 asks for active monitors only; the zero cookie above is read only when
  // randr_monitors_ is set.
  if (randr_monitors_) mon_cookie = xcb_randr_get_monitors(c, root_, 1);
  xcb_generic_error_t* raw = nullptr;
  Reply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(c, geo_cookie, &raw));
  Reply<xcb_generic_error_t> geo_err(raw);
  Reply<xcb_randr_get_monitors_reply_t> mons;
  Reply<xcb_generic_error_t> mon_err;
  if (randr_monitors_) {
    raw = nullptr;
    mons.reset(xcb_randr_get_monitors_reply(c, mon_cookie, &raw));
    mon_err.reset(raw);
  }
  // Checked before the replies so a vanished server reports kConnectionLost rather than an X error
  // 0.
  if (xcb_connection_has_error(c) != 0) return Lost();
  if (!geo) return Errorf("x11: get geometry: X error {}", geo_err ? geo_err->error_code : 0);
  // The root size is refreshed on every call, so Grab clips to the screen as it is after a resize.
  screen_w_ = geo->width;
  screen_h_ = geo->height;
  std::vector<Rect> out;
  if (!randr_monitors_) {
    out.push_back(Rect{0, 0, screen_w_, screen_h_});
    return out;
  }
  if (!mons) {
    return Errorf("x11: randr get monitors: X error {}", mon_err ? mon_err->error_code : 0);
  }
  for (auto it = xcb_randr_get_monitors_monitors_iterator(mons.get()); it.rem > 0;
       xcb_randr_monitor_info_next(&it)) {
    const xcb_randr_monitor_info_t* m = it.data;
    // Converts origin and size to corner rectangles in server order; x 1024, y 0, width 1536,
    // height 1024 gives {1024, 0, 2560, 1024}.
    out.push_back(Rect{m->x, m->y, m->x + m->width, m->y + m->height});
  }
  return out;
}

Status XcbFacility::Grab(Rect r, std::span<uint8_t> rgba) {
  // The buffer must hold exactly the requested rectangle at 4 bytes per pixel; this is checked
  // before touching the connection.
  if (rgba.size() != size_t{4} * r.Dx() * r.Dy()) return Errorf("x11: grab buffer size mismatch");
  const SigpipeGuard guard;
  if (Status s = EnsureConnected(); !s) return s;
  // Intersects the request with the root size last read by Connect or Displays.
  const Rect clip{std::max(r.x0, 0), std::max(r.y0, 0), std::min(r.x1, screen_w_),
                  std::min(r.y1, screen_h_)};
  // Only a partly or wholly off-screen request needs the fill; an on-screen grab overwrites every
  // pixel.
  if (clip != r) {
    // Parts of the display outside the screen stay black.
    for (size_t i = 0; i < rgba.size(); i += 4) {
      rgba[i] = rgba[i + 1] = rgba[i + 2] = 0;
      rgba[i + 3] = 255;
    }
  }
  // A request entirely off screen ends here as an opaque black image.
  if (clip.Empty()) return OkStatus();
  const int w = clip.Dx();
  const int h = clip.Dy();
  // dst points at the clip's top-left inside the full buffer, and rows keep the request's stride.
  // Example: r = {-10, 0, 90, 50} clips to x0 = 0, so dst starts 40 bytes into each 400-byte row.
  uint8_t* dst = rgba.data() + (int64_t{clip.y0 - r.y0} * r.Dx() + (clip.x0 - r.x0)) * 4;
  const int dst_stride = 4 * r.Dx();
  xcb_connection_t* c = conn_.get();

  if (shm_ok_) {
    // The segment holds only the clipped area, packed at 4 * w bytes per row.
    Status seg = EnsureSegment(size_t{4} * w * h);
    // A lost connection is reported at once; any other segment failure turns MIT-SHM off for the
    // facility's lifetime and this grab continues with GetImage.
    if (!seg && seg.error().Is(kConnectionLost)) return seg;
    if (!seg) {
      logfile::Capture().Printf("capture: x11: MIT-SHM unavailable ({}); grabbing with GetImage",
                                seg.error());
      shm_ok_ = false;
    }
  }
  if (shm_ok_) {
    xcb_generic_error_t* raw = nullptr;
    // Plane mask ~0 asks for all planes; the server writes the image at offset 0 of the segment
    // before sending the reply, so the memory is ready once the reply arrives.
    Reply<xcb_shm_get_image_reply_t> rep(xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, root_, static_cast<int16_t>(clip.x0), static_cast<int16_t>(clip.y0),
                          static_cast<uint16_t>(w), static_cast<uint16_t>(h), ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, seg_, 0),
        &raw));
    Reply<xcb_generic_error_t> err(raw);
    if (!rep) {
      // A broken connection is kConnectionLost, otherwise the X error code, or 0 if xcb gave none.
      if (xcb_connection_has_error(c) != 0) return Lost();
      return Errorf("x11: get image: X error {}", err ? err->error_code : 0);
    }
    ConvertToRgba(format_, static_cast<const uint8_t*>(seg_addr_), 4 * w, dst, dst_stride, w, h);
    return OkStatus();
  }

  xcb_generic_error_t* raw = nullptr;
  Reply<xcb_get_image_reply_t> rep(xcb_get_image_reply(
      c,
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<int16_t>(clip.x0),
                    static_cast<int16_t>(clip.y0), static_cast<uint16_t>(w),
                    static_cast<uint16_t>(h), ~0u),
      &raw));
  Reply<xcb_generic_error_t> err(raw);
  if (!rep) {
    if (xcb_connection_has_error(c) != 0) return Lost();
    return Errorf("x11: get image: X error {}", err ? err->error_code : 0);
  }
  // The reply's data must cover w * h 32-bit pixels before ConvertToRgba reads it.
  if (xcb_get_image_data_length(rep.get()) < 4 * w * h)
    return Errorf("x11: get image: short reply");
  ConvertToRgba(format_, xcb_get_image_data(rep.get()), 4 * w, dst, dst_stride, w, h);
  return OkStatus();
}

Result<std::vector<Rect>> ListDisplays(const Options& opts) {
  // Listing never grabs, so MIT-SHM setup is skipped; the facility and its connection are dropped
  // on return.
  Options o = opts;
  o.use_shm = false;
  Result<std::unique_ptr<XcbFacility>> f = XcbFacility::Open(o);
  if (!f) return f.error();
  return (*f)->Displays();
}

// index selects which of the facility's displays the X11Capturer grabs; if X11Capturer::New fails,
// its error is returned.
Result<std::unique_ptr<Capturer>> NewX11Capturer(int index, const Options& opts) {
  Result<std::unique_ptr<XcbFacility>> f = XcbFacility::Open(opts);
  if (!f) return f.error();
  Result<std::unique_ptr<X11Capturer>> c = X11Capturer::New(std::move(*f), index);
  if (!c) return c.error();
  return std::unique_ptr<Capturer>(std::move(*c));
}

}  // namespace plovik::capture::x11
