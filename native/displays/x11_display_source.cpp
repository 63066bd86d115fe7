#include "displays/x11_display_source.h"

#include "x11/x11_connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>

namespace mirrant {
namespace {

std::string atom_name(Display* display, Atom atom) {
  char* text = atom == None ? nullptr : XGetAtomName(display, atom);
  if (!text) return {};
  std::string name(text);
  XFree(text);
  return name;
}

bool has_monitor_support(Display* display) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(display, &event_base, &error_base)) return false;
  if (!XRRQueryVersion(display, &major, &minor)) return false;
  return major > 1 || (major == 1 && minor >= 5);
}

AdapterOutputs describe_monitors(Display* display, XRRMonitorInfo* monitors, int count) {
  int origin_x = 0, origin_y = 0;
  for (int i = 0; i < count; ++i) {
    if (monitors[i].primary) {
      origin_x = monitors[i].x;
      origin_y = monitors[i].y;
      break;
    }
  }
  AdapterOutputs outputs;
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& monitor = monitors[i];
    std::int32_t left = monitor.x - origin_x;
    std::int32_t top = monitor.y - origin_y;
    outputs.push_back(OutputDescription{atom_name(display, monitor.name),
                                        OutputRect{left, top, left + monitor.width, top + monitor.height}});
  }
  return outputs;
}

class X11DisplaySource : public DisplaySource {
 public:
  explicit X11DisplaySource(std::string display_name) : display_name_(std::move(display_name)) {}

  std::variant<std::vector<AdapterOutputs>, CaptureError> adapters() override {
    // A fresh connection per call: nothing is cached between listings. Its
    // errors are counted on it alone and never end the process.
    auto connection = X11Connection::open(display_name_.c_str());
    if (!connection) {
      return CaptureError::Unsupported("cannot open X11 display " + display_name_);
    }
    Display* display = connection->get();
    if (!has_monitor_support(display)) {
      return CaptureError::Unsupported("the X server does not support RandR 1.5 monitors");
    }
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), False, &count);
    if (!monitors) return CaptureError::Os("XRRGetMonitors failed");
    if (connection->lost()) {
      XRRFreeMonitors(monitors);
      return CaptureError::Os("the X server connection was lost");
    }
    AdapterOutputs outputs = describe_monitors(display, monitors, count);
    XRRFreeMonitors(monitors);
    return std::vector<AdapterOutputs>{std::move(outputs)};
  }

 private:
  std::string display_name_;
};

class NoDisplaySource : public DisplaySource {
 public:
  explicit NoDisplaySource(std::string reason) : reason_(std::move(reason)) {}
  std::variant<std::vector<AdapterOutputs>, CaptureError> adapters() override {
    return CaptureError::Unsupported(reason_);
  }

 private:
  std::string reason_;
};

}  // namespace

std::unique_ptr<DisplaySource> create_x11_display_source(std::optional<std::string> display_name) {
  if (!display_name) {
    const char* from_environment = std::getenv("DISPLAY");
    if (from_environment && *from_environment) {
      display_name = from_environment;
    }
  }
  if (!display_name) {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return std::make_unique<NoDisplaySource>(wayland && *wayland ? "Wayland session without an X11 display"
                                                                 : "no X11 display (DISPLAY is not set)");
  }
  return std::make_unique<X11DisplaySource>(*display_name);
}

}  // namespace mirrant
