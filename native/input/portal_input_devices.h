#pragma once

#include "input/portal_session.h"
#include "input/wayland_input_translator.h"
#include "wayland/wayland_connection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirrant {

// The RemoteDesktop portal's Notify* methods of one session, one call each.
// Each returns a fixed text when the portal did not take it.
class PortalInputCalls {
 public:
  virtual ~PortalInputCalls() = default;
  virtual std::optional<std::string> pointer_motion_absolute(std::uint32_t stream, double x, double y) = 0;
  virtual std::optional<std::string> pointer_button(std::int32_t button, bool pressed) = 0;
  virtual std::optional<std::string> pointer_axis_discrete(std::uint32_t axis, std::int32_t steps) = 0;
  virtual std::optional<std::string> keyboard_keycode(std::int32_t evdev_code, bool pressed) = 0;
  virtual std::optional<std::string> keyboard_keysym(std::int32_t keysym, bool pressed) = 0;
};

// The smallest rectangle around every stream, in desktop logical pixels.
LayoutBox streams_box(const std::vector<PortalStream>& streams);

struct StreamPoint {
  std::uint32_t node = 0;
  double x = 0;
  double y = 0;
  friend bool operator==(const StreamPoint&, const StreamPoint&) = default;
};

// The stream under a point of streams_box (relative to its top-left corner)
// and the point in that stream's coordinates. A point between streams (the
// box is not fully covered) goes to the nearest one, clamped onto it.
std::optional<StreamPoint> locate_on_streams(const std::vector<PortalStream>& streams, std::uint32_t x,
                                             std::uint32_t y);

// The virtual devices the translator drives, sent as portal calls. The first
// call the portal refuses is kept for the sink to report.
class PortalInputDevices : public VirtualInputDevices {
 public:
  PortalInputDevices(std::vector<PortalStream> streams, PortalInputCalls& calls)
      : streams_(std::move(streams)), calls_(calls) {}

  void pointer_motion_absolute(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                               std::uint32_t height) override;
  void pointer_button(std::uint32_t button, bool pressed) override;
  void pointer_wheel(std::uint32_t axis, std::int32_t steps) override;
  // The portal has no frames: each call is one event.
  void pointer_frame() override {}
  void key(std::uint32_t evdev_code, bool pressed) override;
  // The portal types a keysym whatever the keymap holds.
  bool type_character(char32_t character) override;

  LayoutSize layout() const;
  // The first refusal since the last call, cleared by reading it.
  std::optional<std::string> take_error();

 private:
  void keep(std::optional<std::string> error);

  std::vector<PortalStream> streams_;
  PortalInputCalls& calls_;
  std::optional<std::string> error_;
};

}  // namespace mirrant
