/*
 * Turns virtual device events into RemoteDesktop portal calls. Absolute pointer positions arrive
 * relative to the box around all streams and are converted to one stream's node and local
 * coordinates, while buttons, wheel steps and keys pass through with at most a type change. The
 * device methods do not return a refusal: the first one is stored, and the caller must collect it
 * with take_error() after the events it sent.
 */
#include "input/portal_input_devices.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace mirrant {

LayoutBox streams_box(const std::vector<PortalStream>& streams) {
  std::vector<WaylandOutput> outputs;
  for (const PortalStream& s : streams) outputs.push_back({"", s.x, s.y, s.width, s.height});
  return layout_box(outputs);
}

std::optional<StreamPoint> locate_on_streams(const std::vector<PortalStream>& streams, std::uint32_t x,
                                             std::uint32_t y) {
  const LayoutBox box = streams_box(streams);
  if (box.width == 0 || box.height == 0) return std::nullopt;
  // Box coordinates start at 0, but streams may lie at negative desktop positions, so the box
  // origin is added back before comparing.
  const double desktop_x = box.x + static_cast<double>(x);
  const double desktop_y = box.y + static_cast<double>(y);
  const PortalStream* best = nullptr;
  double best_distance = std::numeric_limits<double>::infinity();
  for (const PortalStream& s : streams) {
    // Distance from the point to the stream's rectangle; zero inside.
    const double dx = std::max({s.x - desktop_x, 0.0, desktop_x - (s.x + s.width - 1)});
    const double dy = std::max({s.y - desktop_y, 0.0, desktop_y - (s.y + s.height - 1)});
    const double distance = std::hypot(dx, dy);
    // The strict comparison lets the earlier stream win a tie, for instance where two streams
    // overlap. With streams of 1366x700 at -1366,0 and 1024x768 at 0,0, the box point 100,750
    // becomes -1266,750: it is 51 pixels from the first and 1266 from the second, so the first
    // takes it and y is clamped to 699.
    if (distance < best_distance) {
      best = &s;
      best_distance = distance;
    }
  }
  return StreamPoint{best->node, std::clamp(desktop_x - best->x, 0.0, best->width - 1.0),
                     std::clamp(desktop_y - best->y, 0.0, best->height - 1.0)};
}

void PortalInputDevices::pointer_motion_absolute(std::uint32_t x, std::uint32_t y, std::uint32_t,
                                                 std::uint32_t) {
  // The two unnamed size parameters are not needed, as the streams themselves define the box.
  auto point = locate_on_streams(streams_, x, y);
  if (!point) return keep("the RemoteDesktop session has no screen for the pointer");
  keep(calls_.pointer_motion_absolute(point->node, point->x, point->y));
}

void PortalInputDevices::pointer_button(std::uint32_t button, bool pressed) {
  keep(calls_.pointer_button(static_cast<std::int32_t>(button), pressed));
}

void PortalInputDevices::pointer_wheel(std::uint32_t axis, std::int32_t steps) {
  keep(calls_.pointer_axis_discrete(axis, steps));
}

void PortalInputDevices::key(std::uint32_t evdev_code, bool pressed) {
  keep(calls_.keyboard_keycode(static_cast<std::int32_t>(evdev_code), pressed));
}

bool PortalInputDevices::type_character(char32_t character) {
  const xkb_keysym_t keysym = xkb_utf32_to_keysym(character);
  // No keysym exists for this character, so nothing is sent and the caller learns it from the
  // result. A refusal by the portal still returns true and shows up in take_error().
  if (keysym == XKB_KEY_NoSymbol) return false;
  keep(calls_.keyboard_keysym(static_cast<std::int32_t>(keysym), true));
  keep(calls_.keyboard_keysym(static_cast<std::int32_t>(keysym), false));
  return true;
}

LayoutSize PortalInputDevices::layout() const {
  const LayoutBox box = streams_box(streams_);
  return {box.width, box.height};
}

std::optional<std::string> PortalInputDevices::take_error() {
  // `exchange` empties the member, whereas a plain move would leave the optional engaged and block
  // later errors in keep().
  return std::exchange(error_, std::nullopt);
}

void PortalInputDevices::keep(std::optional<std::string> error) {
  // Later refusals are dropped until the first is read, because the first is closest to the cause.
  if (error && !error_) error_ = std::move(error);
}

}  // namespace mirrant
