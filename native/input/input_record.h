#pragma once

#include <cstdint>
#include <optional>
#include <variant>

namespace mirrant {

// The Win32 INPUT record layout is the common currency of every backend: the
// Windows sink hands it to SendInput as is, others translate it. `time` and
// `dwExtraInfo` are always 0 and therefore not represented.
struct MouseRecord {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::int32_t mouse_data = 0;
  std::uint32_t flags = 0;
  friend bool operator==(const MouseRecord&, const MouseRecord&) = default;
};

struct KeyboardRecord {
  std::uint16_t virtual_key = 0;
  std::uint16_t scan = 0;
  std::uint32_t flags = 0;
  friend bool operator==(const KeyboardRecord&, const KeyboardRecord&) = default;
};

using InputRecord = std::variant<MouseRecord, KeyboardRecord>;

namespace mouse_flags {
inline constexpr std::uint32_t kMove = 0x0001;
inline constexpr std::uint32_t kLeftDown = 0x0002;
inline constexpr std::uint32_t kLeftUp = 0x0004;
inline constexpr std::uint32_t kRightDown = 0x0008;
inline constexpr std::uint32_t kRightUp = 0x0010;
inline constexpr std::uint32_t kMiddleDown = 0x0020;
inline constexpr std::uint32_t kMiddleUp = 0x0040;
inline constexpr std::uint32_t kXDown = 0x0080;
inline constexpr std::uint32_t kXUp = 0x0100;
inline constexpr std::uint32_t kWheel = 0x0800;
inline constexpr std::uint32_t kHWheel = 0x1000;
inline constexpr std::uint32_t kVirtualDesk = 0x4000;
inline constexpr std::uint32_t kAbsolute = 0x8000;
}  // namespace mouse_flags

enum class PressedButton { kLeft, kRight, kMiddle, kBack, kForward };

struct ButtonChange {
  PressedButton button;
  bool pressed;
};

inline constexpr std::int32_t kXButton1 = 1;
inline constexpr std::int32_t kXButton2 = 2;
inline constexpr std::uint32_t kKeyEventExtendedKey = 0x0001;
inline constexpr std::uint32_t kKeyEventKeyUp = 0x0002;
// `scan` is a UTF-16 code unit to type, not a key.
inline constexpr std::uint32_t kKeyEventUnicode = 0x0004;
// `scan` names the key; `virtual_key` is 0.
inline constexpr std::uint32_t kKeyEventScanCode = 0x0008;
// Absolute coordinates span 0..kAbsoluteMax over the whole virtual desktop.
inline constexpr std::int32_t kAbsoluteMax = 65535;
inline constexpr std::int32_t kWheelDelta = 120;
// The most wheel detents one event may turn into: a larger amount is cut
// here, so no peer can keep the host busy with a single event.
inline constexpr std::int32_t kMaxWheelNotchesPerEvent = 100;

// The one button a click record presses or releases, as every backend reads
// it (XBUTTON records name theirs in `mouse_data`); nothing for a move or a
// wheel turn.
inline std::optional<ButtonChange> button_change(const MouseRecord& record) {
  using namespace mouse_flags;
  struct Mapping {
    std::uint32_t flag;
    PressedButton button;
    bool pressed;
  };
  static constexpr Mapping kMappings[] = {
      {kLeftDown, PressedButton::kLeft, true},     {kLeftUp, PressedButton::kLeft, false},
      {kRightDown, PressedButton::kRight, true},   {kRightUp, PressedButton::kRight, false},
      {kMiddleDown, PressedButton::kMiddle, true}, {kMiddleUp, PressedButton::kMiddle, false},
      {kXDown, PressedButton::kBack, true},        {kXUp, PressedButton::kBack, false},
  };
  for (const Mapping& mapping : kMappings) {
    if (!(record.flags & mapping.flag)) continue;
    const bool extra = mapping.flag == kXDown || mapping.flag == kXUp;
    const PressedButton button =
        extra && record.mouse_data == kXButton2 ? PressedButton::kForward : mapping.button;
    return ButtonChange{button, mapping.pressed};
  }
  return std::nullopt;
}

}  // namespace mirrant
