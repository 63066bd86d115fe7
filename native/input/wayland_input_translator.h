#pragma once

#include "input/input_error.h"
#include "input/input_record.h"
#include "input/utf8.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace mirrant {

// The requests the Wayland backend sends through the compositor's virtual
// pointer and virtual keyboard, one call each, so that turning records into
// them can be tested without a compositor.
class VirtualInputDevices {
 public:
  virtual ~VirtualInputDevices() = default;
  // A point of the output layout, relative to its top-left corner, out of
  // the layout's size in pixels.
  virtual void pointer_motion_absolute(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                       std::uint32_t height) = 0;
  virtual void pointer_button(std::uint32_t button, bool pressed) = 0;
  // One wheel turn of `steps` detents on a wl_pointer axis (0 vertical,
  // 1 horizontal), positive down or right as Wayland counts.
  virtual void pointer_wheel(std::uint32_t axis, std::int32_t steps) = 0;
  virtual void pointer_frame() = 0;
  virtual void key(std::uint32_t evdev_code, bool pressed) = 0;
  // Types one character whatever the keymap holds; false when it could not.
  virtual bool type_character(char32_t character) = 0;
};

struct LayoutSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The evdev code of the key that produces an X keysym at its first level.
using EvdevCodeForKeysym = std::function<std::optional<std::uint32_t>(unsigned long keysym)>;

// Turns the Win32-style records every backend shares into virtual-device
// requests. Keeps the wheel's partial amounts, as the X11 backend does.
class WaylandInputTranslator {
 public:
  explicit WaylandInputTranslator(EvdevCodeForKeysym evdev_for_keysym);

  std::optional<InputError> apply(const InputRecord& record, LayoutSize layout, VirtualInputDevices& devices);

 private:
  std::optional<InputError> apply_mouse(const MouseRecord& record, LayoutSize layout,
                                        VirtualInputDevices& devices);
  std::optional<InputError> apply_key(const KeyboardRecord& record, VirtualInputDevices& devices);

  EvdevCodeForKeysym evdev_for_keysym_;
  Utf16Joiner typed_units_;
  std::int64_t wheel_rest_x_ = 0;
  std::int64_t wheel_rest_y_ = 0;
};

}  // namespace mirrant
