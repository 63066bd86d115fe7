#include "input/input_injector.h"

#include "input/key_map.h"
#include "input/utf8.h"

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

KeyboardRecord scan_record(ScanCode scan, bool pressed) {
  std::uint32_t flags = kKeyEventScanCode;
  if (scan.extended) flags |= kKeyEventExtendedKey;
  if (!pressed) flags |= kKeyEventKeyUp;
  return KeyboardRecord{0, scan.scan, flags};
}

// One press and release per code unit; a character outside the BMP is its
// surrogate pair, high unit first, as SendInput expects.
void append_typed(std::vector<InputRecord>& records, std::uint16_t unit) {
  records.push_back(KeyboardRecord{0, unit, kKeyEventUnicode});
  records.push_back(KeyboardRecord{0, unit, kKeyEventUnicode | kKeyEventKeyUp});
}

constexpr ScanCode kCapsLock{0x3A, false};
constexpr ScanCode kNumLock{0x45, true};

struct RecordBuilder {
  using Result = std::variant<std::vector<InputRecord>, InputError>;

  std::optional<LockState> host_locks;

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

  // The key at the same place as on the viewer's keyboard, whatever either
  // layout prints on it; an explicit virtual key is the viewer's own choice.
  Result operator()(const Key& key) const {
    if (key.virtual_key) {
      return std::vector<InputRecord>{KeyboardRecord{*key.virtual_key, 0, key.pressed ? 0u : kKeyEventKeyUp}};
    }
    auto scan = scan_code_for(key.code);
    if (!scan) return InputError::UnknownKey(key.code);
    return std::vector<InputRecord>{scan_record(*scan, key.pressed)};
  }

  Result operator()(const Text& text) const {
    std::vector<InputRecord> records;
    // The decoder let only valid UTF-8 through.
    for (char32_t point : code_points_of(text.text).value_or(std::vector<char32_t>{})) {
      if (point >= 0x10000) {
        char32_t offset = point - 0x10000;
        append_typed(records, static_cast<std::uint16_t>(0xD800 + (offset >> 10)));
        append_typed(records, static_cast<std::uint16_t>(0xDC00 + (offset & 0x3FF)));
      } else {
        append_typed(records, static_cast<std::uint16_t>(point));
      }
    }
    return records;
  }

  // A lock key pressed and released for each lock that differs; nothing when
  // the host cannot say how its locks stand, rather than a blind toggle.
  Result operator()(const LockKeys& wanted) const {
    std::vector<InputRecord> records;
    if (!host_locks) return records;
    auto toggle = [&](ScanCode key) {
      records.push_back(scan_record(key, true));
      records.push_back(scan_record(key, false));
    };
    if (host_locks->caps_lock != wanted.caps_lock) toggle(kCapsLock);
    if (host_locks->num_lock != wanted.num_lock) toggle(kNumLock);
    return records;
  }
};

}  // namespace

std::variant<std::vector<InputRecord>, InputError> build_input_records(const InputEvent& event,
                                                                       std::optional<LockState> host_locks) {
  return std::visit(RecordBuilder{host_locks}, event);
}

InputInjector::InputInjector(std::unique_ptr<InputSink> sink) : sink_(std::move(sink)) {
}

std::optional<InputError> InputInjector::inject(const InputEvent& event) {
  if (!sink_) return InputError::Unsupported("no input backend");
  if (auto reason = sink_->unavailable_reason()) {
    return InputError::Unsupported(*reason);
  }
  std::optional<LockState> host_locks;
  if (std::holds_alternative<LockKeys>(event)) host_locks = sink_->lock_state();
  auto built = build_input_records(event, host_locks);
  if (auto* error = std::get_if<InputError>(&built)) return *error;
  for (const InputRecord& record : std::get<std::vector<InputRecord>>(built)) {
    if (auto error = sink_->send(record)) return error;
  }
  return std::nullopt;
}

}  // namespace mirrant
