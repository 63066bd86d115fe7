/*
 * Turns mouse and keyboard records, one at a time, into calls on the virtual pointer and keyboard.
 * The flags of a record are tested in a fixed order and the first match decides how it is handled.
 * Pointer requests are closed by a frame, key requests are not. Wheel remainders and a pending
 * surrogate half live in the translator between calls, so one instance has to see a stream of
 * records in order.
 */
#include "input/wayland_input_translator.h"

#include "input/x11_keysyms.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace mirrant {
namespace {

// Linux input event codes (linux/input-event-codes.h), which is what the
// virtual pointer's button request carries.
constexpr std::uint32_t kButtonLeft = 0x110;
constexpr std::uint32_t kButtonRight = 0x111;
constexpr std::uint32_t kButtonMiddle = 0x112;
constexpr std::uint32_t kButtonSide = 0x113;   // back
constexpr std::uint32_t kButtonExtra = 0x114;  // forward

constexpr std::uint32_t kAxisVertical = 0;
constexpr std::uint32_t kAxisHorizontal = 1;

std::uint32_t evdev_button(PressedButton button) {
  switch (button) {
    case PressedButton::kLeft:
      return kButtonLeft;
    case PressedButton::kRight:
      return kButtonRight;
    case PressedButton::kMiddle:
      return kButtonMiddle;
    case PressedButton::kBack:
      return kButtonSide;
    case PressedButton::kForward:
      return kButtonExtra;
  }
  return kButtonLeft;
}

std::string hex(unsigned value) {
  // Sixteen bytes hold "0x", the eight digits of a 32-bit value and the terminator. The 02 is a
  // minimum width: 7 gives 0x07, 0xFFFF keeps four digits.
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

// The same rounding as the X11 backend's, so a point lands on the same
// pixel under either.
std::uint32_t scale_to_pixels(std::int32_t absolute, std::uint32_t extent) {
  // With extent 0 the unsigned extent - 1 below would wrap to a huge value.
  if (extent <= 1) return 0;
  const std::int32_t clamped = std::clamp(absolute, 0, kAbsoluteMax);
  return static_cast<std::uint32_t>(std::lround(static_cast<double>(clamped) * (extent - 1) / kAbsoluteMax));
}

// Wheel amounts come in units of 120 a detent; partial amounts wait until
// they add up to one, and one record turns at most kMaxWheelNotchesPerEvent.
std::int32_t whole_detents(std::int64_t& rest, std::int32_t amount) {
  // The sum is 64-bit, so a full 32-bit amount cannot overflow it. Division truncates toward zero
  // and the rest keeps its sign: -150 gives -1 detent and leaves -30.
  rest += amount;
  const std::int64_t detents = rest / kWheelDelta;
  // All whole detents leave the rest before the clamp, so those above the cap are dropped, not
  // replayed by the next record.
  rest -= detents * kWheelDelta;
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(detents, -kMaxWheelNotchesPerEvent, kMaxWheelNotchesPerEvent));
}

}  // namespace

WaylandInputTranslator::WaylandInputTranslator(EvdevCodeForKeysym evdev_for_keysym)
    : evdev_for_keysym_(std::move(evdev_for_keysym)) {
}

std::optional<InputError> WaylandInputTranslator::apply(const InputRecord& record, LayoutSize layout,
                                                        VirtualInputDevices& devices) {
  if (const auto* mouse = std::get_if<MouseRecord>(&record)) return apply_mouse(*mouse, layout, devices);
  return apply_key(std::get<KeyboardRecord>(record), devices);
}

std::optional<InputError> WaylandInputTranslator::apply_mouse(const MouseRecord& record, LayoutSize layout,
                                                              VirtualInputDevices& devices) {
  using namespace mouse_flags;
  if (record.flags & kAbsolute) {
    // Refused before any request goes out, since there is no extent to scale against.
    if (layout.width == 0 || layout.height == 0) return InputError::Os("the compositor reports no outputs");
    devices.pointer_motion_absolute(scale_to_pixels(record.dx, layout.width),
                                    scale_to_pixels(record.dy, layout.height), layout.width, layout.height);
    devices.pointer_frame();
    return std::nullopt;
  }
  if (record.flags & (kWheel | kHWheel)) {
    const bool vertical = (record.flags & kWheel) != 0;
    // Each axis has its own rest, so partial turns of one never complete a detent of the other.
    // Vertical wins if both flags are set.
    const std::int32_t detents = whole_detents(vertical ? wheel_rest_y_ : wheel_rest_x_, record.mouse_data);
    if (detents == 0) return std::nullopt;
    // Windows counts a turn away from the user as positive, Wayland as
    // negative (content moves down); right is positive on both.
    devices.pointer_wheel(vertical ? kAxisVertical : kAxisHorizontal, vertical ? -detents : detents);
    devices.pointer_frame();
    return std::nullopt;
  }
  if (const auto change = button_change(record)) {
    devices.pointer_button(evdev_button(change->button), change->pressed);
    devices.pointer_frame();
  }
  return std::nullopt;
}

std::optional<InputError> WaylandInputTranslator::apply_key(const KeyboardRecord& record,
                                                            VirtualInputDevices& devices) {
  const bool pressed = (record.flags & kKeyEventKeyUp) == 0;
  if (record.flags & kKeyEventUnicode) {
    // Only presses reach the joiner; feeding releases too would hand it each unit twice. A first
    // surrogate half yields no character yet, which counts as success.
    const auto character = pressed ? typed_units_.press(record.scan) : std::nullopt;
    if (character && !devices.type_character(*character)) {
      return InputError::Os("the Wayland compositor did not take a keymap to type a character");
    }
    return std::nullopt;
  }
  if (record.flags & kKeyEventScanCode) {
    const auto code = evdev_code_for_scan(record.scan, (record.flags & kKeyEventExtendedKey) != 0);
    if (!code) return InputError::Os("no Wayland key for scan code " + hex(record.scan));
    devices.key(*code, pressed);
    return std::nullopt;
  }
  // Two lookups, virtual key to keysym and keysym to evdev code; a miss in either gives the same
  // error.
  const auto keysym = keysym_for_virtual_key(record.virtual_key);
  const auto code = keysym ? evdev_for_keysym_(*keysym) : std::nullopt;
  if (!code) return InputError::Os("no Wayland key for virtual key " + hex(record.virtual_key));
  devices.key(*code, pressed);
  return std::nullopt;
}

}  // namespace mirrant
