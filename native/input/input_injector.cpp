#include "input/input_injector.h"

#include "input/key_map.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mirrant {
namespace {

constexpr std::uint32_t kAbsoluteMoveFlags =
    mouse_flags::kMove | mouse_flags::kVirtualDesk | mouse_flags::kAbsolute;

std::int32_t to_absolute_coordinate(double fraction) {
  // Infinity maps to the origin like NaN, not to the far edge: a broken
  // viewer must not fling the pointer into a corner.
  if (!std::isfinite(fraction)) return 0;
  double scaled = std::round(std::clamp(fraction, 0.0, 1.0) * kAbsoluteMax);
  constexpr double kMin = std::numeric_limits<std::int32_t>::min();
  constexpr double kMax = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(scaled, kMin, kMax));
}

struct ButtonFlags {
  std::uint32_t down;
  std::uint32_t up;
  std::int32_t mouse_data;
};

ButtonFlags flags_for(ButtonKind button) {
  using namespace mouse_flags;
  switch (button) {
    case ButtonKind::kLeft:
      return {kLeftDown, kLeftUp, 0};
    case ButtonKind::kRight:
      return {kRightDown, kRightUp, 0};
    case ButtonKind::kMiddle:
      return {kMiddleDown, kMiddleUp, 0};
    case ButtonKind::kBack:
      return {kXDown, kXUp, kXButton1};
    case ButtonKind::kForward:
      return {kXDown, kXUp, kXButton2};
  }
  return {kLeftDown, kLeftUp, 0};
}

struct RecordBuilder {
  using Result = std::variant<std::vector<InputRecord>, InputError>;

  Result operator()(const MouseMove& move) const {
    return std::vector<InputRecord>{
        MouseRecord{to_absolute_coordinate(move.x), to_absolute_coordinate(move.y), 0, kAbsoluteMoveFlags}};
  }

  Result operator()(const MouseButton& click) const {
    ButtonFlags flags = flags_for(click.button);
    return std::vector<InputRecord>{
        MouseRecord{0, 0, flags.mouse_data, click.pressed ? flags.down : flags.up}};
  }

  Result operator()(const MouseWheel& wheel) const {
    std::vector<InputRecord> records;
    if (wheel.delta_y != 0) {
      records.push_back(MouseRecord{0, 0, wheel.delta_y, mouse_flags::kWheel});
    }
    if (wheel.delta_x != 0) {
      records.push_back(MouseRecord{0, 0, wheel.delta_x, mouse_flags::kHWheel});
    }
    return records;
  }

  Result operator()(const Key& key) const {
    std::optional<std::uint16_t> virtual_key = key.virtual_key ? key.virtual_key : map_key_code(key.code);
    if (!virtual_key) return InputError::UnknownKey(key.code);
    return std::vector<InputRecord>{KeyboardRecord{*virtual_key, 0, key.pressed ? 0u : kKeyEventKeyUp}};
  }
};

}  // namespace

std::variant<std::vector<InputRecord>, InputError> build_input_records(const InputEvent& event) {
  return std::visit(RecordBuilder{}, event);
}

InputInjector::InputInjector(std::unique_ptr<InputSink> sink) : sink_(std::move(sink)) {
}

std::optional<InputError> InputInjector::inject(const InputEvent& event) {
  if (!sink_) return InputError::Unsupported("no input backend");
  if (auto reason = sink_->unavailable_reason()) {
    return InputError::Unsupported(*reason);
  }
  auto built = build_input_records(event);
  if (auto* error = std::get_if<InputError>(&built)) return *error;
  for (const InputRecord& record : std::get<std::vector<InputRecord>>(built)) {
    if (auto error = sink_->send(record)) return error;
  }
  return std::nullopt;
}

}  // namespace mirrant
