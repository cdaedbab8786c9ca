/*
 * Paints known content on an X server for tests: each Fill or Picture creates an override-redirect
 * window over the given rectangle whose background is a solid pixel or an uploaded pixmap, so the
 * server draws it on the root. Impl keeps the windows and pixmaps made; MoveLast moves the newest
 * window, and Clear, also run by the destructor, destroys them all. Every painting call ends with
 * a round trip so the content is on screen before it returns. The free functions drive the xrandr
 * tool to define monitors and start Xvfb on a display number derived from the process id.
 */
#include "host/capture/testing/x_painter.h"

#include <unistd.h>

#include <cstdlib>

#include <xcb/xcb.h>

#include "base/handle.h"
#include "base/testing/process.h"
#include "base/text.h"

namespace plovik::capturetest {

struct XPainter::Impl {
  static void Disconnect(xcb_connection_t* c) { xcb_disconnect(c); }
  Unique<xcb_connection_t, Disconnect> c;
  xcb_screen_t* screen = nullptr;
  std::vector<xcb_window_t> windows;
  std::vector<xcb_pixmap_t> pixmaps;

  // A round trip: every request before it has been carried out.
  Status Sync() {
    // GetInputFocus has a reply, so waiting for it means the server has processed all earlier
    // requests; a null reply means the connection failed.
    Unique<xcb_get_input_focus_reply_t, free> r(
        xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));
    if (!r) return Errorf("painter: connection lost");
    return OkStatus();
  }

  Status Show(Rect r, uint32_t value_mask, uint32_t background) {
    const xcb_window_t w = xcb_generate_id(c.get());
    // Values go in the order of their mask bits: the background (pixel or pixmap) before
    // override-redirect, which also keeps a window manager from placing the window.
    const uint32_t values[] = {background, 1};  // background, override-redirect
    xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, w, screen->root, static_cast<int16_t>(r.x0),
                      static_cast<int16_t>(r.y0), static_cast<uint16_t>(r.Dx()),
                      static_cast<uint16_t>(r.Dy()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, value_mask | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c.get(), w);
    windows.push_back(w);
    // The server paints a window's background when it maps it.
    return Sync();
  }
};

XPainter::XPainter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

XPainter::~XPainter() {
  (void)Clear();
}

Result<std::unique_ptr<XPainter>> XPainter::Open(const std::string& display) {
  auto impl = std::make_unique<Impl>();
  int screen_num = 0;
  impl->c.reset(xcb_connect(display.c_str(), &screen_num));
  if (const int e = xcb_connection_has_error(impl->c.get()); e != 0) {
    return Errorf("painter: open display {}: error {}", display, e);
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(impl->c.get()));
  for (int i = 0; i < screen_num; i++)
    xcb_screen_next(&it);
  impl->screen = it.data;
  // Fill and Picture write 24-bit pixels in the layout of this depth.
  if (impl->screen->root_depth != 24) return Errorf("painter: depth 24 needed");
  return std::unique_ptr<XPainter>(new XPainter(std::move(impl)));
}

Status XPainter::Fill(Rect r, uint32_t rgb) {
  // The top byte is cleared so only the 24 colour bits form the pixel.
  return impl_->Show(r, XCB_CW_BACK_PIXEL, rgb & 0xffffffu);
}

Status XPainter::Picture(Rect r, std::span<const uint8_t> rgba) {
  const int w = r.Dx();
  const int h = r.Dy();
  if (rgba.size() != size_t{4} * w * h) return Errorf("painter: picture size mismatch");
  xcb_connection_t* c = impl_->c.get();
  const xcb_pixmap_t pm = xcb_generate_id(c);
  xcb_create_pixmap(c, 24, pm, impl_->screen->root, static_cast<uint16_t>(w),
                    static_cast<uint16_t>(h));
  impl_->pixmaps.push_back(pm);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, pm, 0, nullptr);
  // Strips that fit one request; the server's format is B, G, R, X.
  const uint32_t max_bytes = xcb_get_maximum_request_length(c) * 4 - 64;
  const int rows = std::max(1, static_cast<int>(max_bytes / (4u * w)));
  std::vector<uint8_t> strip;
  for (int y = 0; y < h; y += rows) {
    const int n = std::min(rows, h - y);
    strip.resize(size_t{4} * w * n);
    const uint8_t* src = rgba.data() + size_t{4} * w * y;
    // Swaps R and B into the server's byte order and zeroes the unused byte.
    for (size_t i = 0; i < strip.size(); i += 4) {
      strip[i] = src[i + 2];
      strip[i + 1] = src[i + 1];
      strip[i + 2] = src[i];
      strip[i + 3] = 0;
    }
    // Each strip lands at row y of the pixmap, at the depth the pixmap was created with.
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pm, gc, static_cast<uint16_t>(w),
                  static_cast<uint16_t>(n), 0, static_cast<int16_t>(y), 0, 24,
                  static_cast<uint32_t>(strip.size()), strip.data());
  }
  // The GC is freed once the puts are queued; the pixmap stays as the window's background until
  // Clear frees it.
  xcb_free_gc(c, gc);
  return impl_->Show(r, XCB_CW_BACK_PIXMAP, pm);
}

Status XPainter::MoveLast(int x, int y) {
  if (impl_->windows.empty()) return Errorf("painter: nothing to move");
  const uint32_t values[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
  xcb_configure_window(impl_->c.get(), impl_->windows.back(),
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
  return impl_->Sync();
}

Status XPainter::Clear() {
  // After a failed Open there is no connection and nothing to destroy.
  if (!impl_ || !impl_->c) return OkStatus();
  for (xcb_window_t w : impl_->windows)
    xcb_destroy_window(impl_->c.get(), w);
  for (xcb_pixmap_t p : impl_->pixmaps)
    xcb_free_pixmap(impl_->c.get(), p);
  impl_->windows.clear();
  impl_->pixmaps.clear();
  return impl_->Sync();
}

Status Xrandr(const std::string& display, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"xrandr", "-display", display};
  argv.insert(argv.end(), args.begin(), args.end());
  Result<testkit::ChildProcess> p = testkit::ChildProcess::Spawn(argv);
  if (!p) return p.error();
  // A hung xrandr fails the call after 20 seconds instead of blocking the test.
  if (Status s = p->Wait(Ctx::Background().WithTimeout(std::chrono::seconds(20))); !s) {
    return s.error().Wrap("xrandr");
  }
  if (p->status() != 0) {
    std::string joined;
    for (const std::string& a : args)
      joined += " " + a;
    return Errorf("xrandr{}: {}; stderr: {}", joined, testkit::DescribeStatus(p->status()),
                  TrimSpace(p->Stderr()));
  }
  return OkStatus();
}

Status SetMonitors(const std::string& display, const std::vector<Rect>& monitors) {
  std::vector<std::string> args;
  for (size_t i = 0; i < monitors.size(); i++) {
    const Rect& m = monitors[i];
    // Physical sizes only matter for DPI; 4 pixels per millimetre.
    args.insert(args.end(), {"--setmonitor", fmt::format("M{}", i),
                             fmt::format("{}/{}x{}/{}+{}+{}", m.Dx(), m.Dx() / 4, m.Dy(),
                                         m.Dy() / 4, m.x0, m.y0),
                             i == 0 ? "screen" : "none"});
  }
  return Xrandr(display, args);
}

Result<std::unique_ptr<testkit::Xvfb>> StartXvfbToKill(std::vector<std::string> extra_args) {
  Error last = Errorf("xvfb: no display number");
  for (int attempt = 0; attempt < 20; attempt++) {
    // Display numbers from 3000 to 52999 spread by process id and attempt, so parallel tests
    // rarely pick the same one.
    const int n = 3000 + static_cast<int>((::getpid() * 7 + attempt * 131) % 50000);
    std::vector<std::string> args = {":" + std::to_string(n)};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    Result<std::unique_ptr<testkit::Xvfb>> x = testkit::Xvfb::Start(args);
    if (x) return x;
    last = x.error();  // most likely taken by another test: try the next number
  }
  return last;
}

std::vector<uint8_t> TestPattern(int w, int h, int seed) {
  std::vector<uint8_t> p(size_t{4} * w * h);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      uint8_t* px = &p[(size_t{4} * y * w) + size_t{4} * x];
      // Gradients, plus 64-pixel blocks whose colour changes with the seed.
      const int block = ((x / 64) * 7 + (y / 64) * 13 + seed * 5) % 11;
      // max(1, w - 1) keeps a one-pixel-wide pattern from dividing by zero; red runs from 0 at the
      // left edge to 255 at the right.
      px[0] = static_cast<uint8_t>((x * 255) / std::max(1, w - 1));
      px[1] = static_cast<uint8_t>((y * 255) / std::max(1, h - 1));
      px[2] = static_cast<uint8_t>(block * 23);
      px[3] = 255;
      if (block == 3) px[0] = px[1] = px[2] = 255;
    }
  }
  return p;
}

}  // namespace plovik::capturetest
