/*
 * Picks which display the process captures: the list comes from a callable, rectangles one pixel
 * wide or high or smaller are dropped, and the largest remaining area wins. MonitorChoice resolves
 * the index once under std::call_once, while SelectedBounds re-reads the list on each call so the
 * bounds follow later changes at that index. The process-wide choice reads its displays from the X
 * server and treats an unreachable server as having none.
 */
#include <algorithm>

#include "host/capture/capture.h"
#include "host/capture/internal/x11/x11.h"

namespace plovik::capture {

std::vector<MonitorInfo> EnumerateMonitors(std::span<const Rect> displays) {
  std::vector<MonitorInfo> out;
  for (size_t i = 0; i < displays.size(); i++) {
    const Rect& r = displays[i];
    // Kept entries keep their input index, so a skipped one leaves a gap, and the first kept entry
    // is primary. Example: {0,0,1,1} then {0,0,800,600} gives one monitor, index 1, primary.
    if (r.Dx() <= 1 || r.Dy() <= 1) continue;
    out.push_back(MonitorInfo{static_cast<int>(i), r, out.empty()});
  }
  return out;
}

MonitorChoice::MonitorChoice(DisplayList displays, logfile::Logger& log)
    : displays_(std::move(displays)), log_(log) {}

int MonitorChoice::Index() {
  std::call_once(once_, [this] { index_ = Resolve(); });
  return index_;
}

int MonitorChoice::Resolve() {
  const std::vector<Rect> displays = displays_();
  const std::vector<MonitorInfo> monitors = EnumerateMonitors(displays);
  if (monitors.empty()) {
    log_.Printf("display: no active displays found, using monitor 0");
    return 0;
  }
  for (const MonitorInfo& m : monitors) {
    log_.Printf("display[{}]: bounds={} primary={}", m.index, m.bounds, m.primary);
  }
  const MonitorInfo* best = &monitors.front();
  for (const MonitorInfo& m : monitors) {
    // Strictly larger only: on a tie the first enumerated stays.
    if (int64_t{m.bounds.Dx()} * m.bounds.Dy() > int64_t{best->bounds.Dx()} * best->bounds.Dy()) {
      best = &m;
    }
  }
  log_.Printf("display: auto-selected monitor {} (largest area)", best->index);
  return best->index;
}

Rect MonitorChoice::SelectedBounds() {
  const int want = Index();
  const std::vector<Rect> displays = displays_();
  const std::vector<MonitorInfo> monitors = EnumerateMonitors(displays);
  for (const MonitorInfo& m : monitors) {
    if (m.index == want) return m.bounds;
  }
  // If the chosen index has vanished, the first usable monitor stands in; with none, an empty
  // rect.
  if (!monitors.empty()) return monitors.front().bounds;
  return Rect{};
}

void MonitorChoice::LogSetup() {
  const std::vector<Rect> displays = displays_();
  const size_t n = EnumerateMonitors(displays).size();
  if (n == 0) {
    log_.Printf("display: warning: no attached displays detected");
  } else if (n >= 2) {
    log_.Printf("display: {} monitors detected", n);
  }
}

namespace {

MonitorChoice& ProcessMonitorChoice() {
  static MonitorChoice choice(
      [] {
        // Without a reachable X server there are no displays to choose from.
        Result<std::vector<Rect>> d = x11::ListDisplays();
        return d ? std::move(*d) : std::vector<Rect>{};
      },
      logfile::Capture());
  return choice;
}

}  // namespace

int MonitorIndex() {
  return ProcessMonitorChoice().Index();
}

Rect SelectedMonitorBounds() {
  return ProcessMonitorChoice().SelectedBounds();
}

void Prepare() {
  ProcessMonitorChoice().LogSetup();
  (void)MonitorIndex();
  if (IsWaylandSession(SessionFactsFromEnv())) {
    logfile::Capture().Printf(
        "linux: Wayland session; a viewer connect will ask to share the screen");
  }
}

}  // namespace plovik::capture
