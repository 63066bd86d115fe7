#include "input/input_event.h"

#include "input/utf8.h"

#include <array>
#include <limits>
#include <string_view>

namespace mirrant {
namespace {

using json = nlohmann::json;

// A failed member read; the empty optional of each reader below.
struct Failure {
  std::string reason;
};

template <typename T>
using Read = std::variant<T, Failure>;

Failure missing(std::string_view member) {
  return {"missing field `" + std::string(member) + "`"};
}

Failure wrong_type(std::string_view member, std::string_view expected) {
  return {"invalid type for field `" + std::string(member) + "`: expected " + std::string(expected)};
}

Read<const json*> find_member(const json& object, std::string_view member) {
  auto it = object.find(member);
  if (it == object.end()) return missing(member);
  return &*it;
}

Read<double> read_number(const json& object, std::string_view member) {
  auto found = find_member(object, member);
  if (auto* failure = std::get_if<Failure>(&found)) return *failure;
  const json& value = *std::get<const json*>(found);
  if (!value.is_number()) return wrong_type(member, "a number");
  return value.get<double>();
}

Read<bool> read_bool(const json& object, std::string_view member) {
  auto found = find_member(object, member);
  if (auto* failure = std::get_if<Failure>(&found)) return *failure;
  const json& value = *std::get<const json*>(found);
  if (!value.is_boolean()) return wrong_type(member, "a boolean");
  return value.get<bool>();
}

Read<std::string> read_string(const json& object, std::string_view member) {
  auto found = find_member(object, member);
  if (auto* failure = std::get_if<Failure>(&found)) return *failure;
  const json& value = *std::get<const json*>(found);
  if (!value.is_string()) return wrong_type(member, "a string");
  return value.get<std::string>();
}

// Accepts only JSON integers inside [low, high]; 1.0 is a float and is refused
// so that a fractional wheel amount can never be silently truncated.
Read<std::int64_t> read_integer(const json& value, std::string_view member, std::int64_t low,
                                std::int64_t high, std::string_view expected) {
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(high)) {
      return wrong_type(member, expected);
    }
    return static_cast<std::int64_t>(number);
  }
  if (!value.is_number_integer()) return wrong_type(member, expected);
  auto number = value.get<std::int64_t>();
  if (number < low || number > high) return wrong_type(member, expected);
  return number;
}

Read<std::int32_t> read_int32(const json& object, std::string_view member) {
  auto found = find_member(object, member);
  if (auto* failure = std::get_if<Failure>(&found)) return *failure;
  auto number = read_integer(*std::get<const json*>(found), member, std::numeric_limits<std::int32_t>::min(),
                             std::numeric_limits<std::int32_t>::max(), "a signed 32-bit integer");
  if (auto* failure = std::get_if<Failure>(&number)) return *failure;
  return static_cast<std::int32_t>(std::get<std::int64_t>(number));
}

Read<std::optional<std::uint16_t>> read_optional_virtual_key(const json& object) {
  constexpr std::string_view kMember = "virtual_key";
  auto it = object.find(kMember);
  if (it == object.end() || it->is_null()) return std::optional<std::uint16_t>{};
  auto number = read_integer(*it, kMember, 0, 0xFFFF, "an integer 0..65535 or null");
  if (auto* failure = std::get_if<Failure>(&number)) return *failure;
  return std::optional<std::uint16_t>(static_cast<std::uint16_t>(std::get<std::int64_t>(number)));
}

constexpr std::array<std::pair<std::string_view, ButtonKind>, 5> kButtons{{
    {"left", ButtonKind::kLeft},
    {"right", ButtonKind::kRight},
    {"middle", ButtonKind::kMiddle},
    {"back", ButtonKind::kBack},
    {"forward", ButtonKind::kForward},
}};

Read<ButtonKind> read_button(const json& object) {
  auto text = read_string(object, "button");
  if (auto* failure = std::get_if<Failure>(&text)) return *failure;
  for (const auto& [name, kind] : kButtons) {
    if (std::get<std::string>(text) == name) return kind;
  }
  return Failure{"unknown variant `" + std::get<std::string>(text) +
                 "` for field `button`, expected one of `left`, `right`, "
                 "`middle`, `back`, `forward`"};
}

// Unwraps a sequence of reads, turning the first failure into the result.
// Counts the UTF-16 code units of UTF-8 text. Control characters are refused:
// they would be typed as keys the viewer never pressed.
Read<std::size_t> utf16_length(std::string_view text) {
  auto points = code_points_of(text);
  if (!points) return Failure{"invalid value for field `text`: not valid UTF-8"};
  std::size_t units = 0;
  for (char32_t point : *points) {
    if (point < 0x20 || (point >= 0x7F && point <= 0x9F)) {
      return Failure{"invalid value for field `text`: control characters are sent as keys"};
    }
    units += point >= 0x10000 ? 2 : 1;
  }
  return units;
}

#define MIRRANT_TRY_READ(target, expression)                  \
  auto target##_read = (expression);                          \
  if (auto* failure = std::get_if<Failure>(&target##_read)) { \
    return InputDecodeError{failure->reason};                 \
  }                                                           \
  auto target = std::get<0>(std::move(target##_read))

std::variant<InputEvent, InputDecodeError> decode_mouse_move(const json& object) {
  MIRRANT_TRY_READ(x, read_number(object, "x"));
  MIRRANT_TRY_READ(y, read_number(object, "y"));
  return InputEvent{MouseMove{x, y}};
}

std::variant<InputEvent, InputDecodeError> decode_mouse_button(const json& object) {
  MIRRANT_TRY_READ(button, read_button(object));
  MIRRANT_TRY_READ(pressed, read_bool(object, "pressed"));
  return InputEvent{MouseButton{button, pressed}};
}

std::variant<InputEvent, InputDecodeError> decode_mouse_wheel(const json& object) {
  MIRRANT_TRY_READ(delta_x, read_int32(object, "delta_x"));
  MIRRANT_TRY_READ(delta_y, read_int32(object, "delta_y"));
  return InputEvent{MouseWheel{delta_x, delta_y}};
}

std::variant<InputEvent, InputDecodeError> decode_key(const json& object) {
  MIRRANT_TRY_READ(code, read_string(object, "code"));
  MIRRANT_TRY_READ(virtual_key, read_optional_virtual_key(object));
  MIRRANT_TRY_READ(pressed, read_bool(object, "pressed"));
  return InputEvent{Key{std::move(code), virtual_key, pressed}};
}

std::variant<InputEvent, InputDecodeError> decode_text(const json& object) {
  MIRRANT_TRY_READ(text, read_string(object, "text"));
  MIRRANT_TRY_READ(units, utf16_length(text));
  if (units > kMaxTextUnits) {
    return InputDecodeError{"invalid value for field `text`: more than " + std::to_string(kMaxTextUnits) +
                            " UTF-16 code units"};
  }
  return InputEvent{Text{std::move(text)}};
}

std::variant<InputEvent, InputDecodeError> decode_lock_keys(const json& object) {
  MIRRANT_TRY_READ(caps_lock, read_bool(object, "caps_lock"));
  MIRRANT_TRY_READ(num_lock, read_bool(object, "num_lock"));
  return InputEvent{LockKeys{caps_lock, num_lock}};
}

#undef MIRRANT_TRY_READ

}  // namespace

std::variant<InputEvent, InputDecodeError> decode_input_event(const json& value) {
  if (!value.is_object()) {
    return InputDecodeError{"invalid type: expected an object with `kind`"};
  }
  auto kind = read_string(value, "kind");
  if (auto* failure = std::get_if<Failure>(&kind)) {
    return InputDecodeError{failure->reason};
  }
  const std::string& name = std::get<std::string>(kind);
  if (name == "mouse_move") return decode_mouse_move(value);
  if (name == "mouse_button") return decode_mouse_button(value);
  if (name == "mouse_wheel") return decode_mouse_wheel(value);
  if (name == "key") return decode_key(value);
  if (name == "text") return decode_text(value);
  if (name == "lock_keys") return decode_lock_keys(value);
  return InputDecodeError{"unknown variant `" + name +
                          "`, expected one of `mouse_move`, `mouse_button`, "
                          "`mouse_wheel`, `key`, `text`, `lock_keys`"};
}

}  // namespace mirrant
