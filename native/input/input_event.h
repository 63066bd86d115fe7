#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace mirrant {

// Fractions of the whole virtual desktop; anything outside 0..1 (and any
// non-finite value) is made safe when the record is built, not here.
struct MouseMove {
  double x = 0;
  double y = 0;
};

enum class ButtonKind : std::uint8_t { kLeft, kRight, kMiddle, kBack, kForward };

struct MouseButton {
  ButtonKind button = ButtonKind::kLeft;
  bool pressed = false;
};

// Operating-system wheel units (one detent is 120), passed through unscaled.
struct MouseWheel {
  std::int32_t delta_x = 0;
  std::int32_t delta_y = 0;
};

struct Key {
  std::string code;
  std::optional<std::uint16_t> virtual_key;
  bool pressed = false;
};

// Characters the viewer's own layout produced, typed whatever the host's
// layout is. UTF-8, at most kMaxTextUnits UTF-16 code units, no control
// characters (Enter, Tab and the like travel as keys).
struct Text {
  std::string text;
};

inline constexpr std::size_t kMaxTextUnits = 64;

// The viewer's Caps Lock and Num Lock; the host toggles its own to match.
struct LockKeys {
  bool caps_lock = false;
  bool num_lock = false;
};

using InputEvent = std::variant<MouseMove, MouseButton, MouseWheel, Key, Text, LockKeys>;

// Why an event object could not be decoded, e.g. "missing field `x`".
struct InputDecodeError {
  std::string reason;
};

// Reads the wire form: one object whose `kind` names the variant.
std::variant<InputEvent, InputDecodeError> decode_input_event(const nlohmann::json& value);

}  // namespace mirrant
