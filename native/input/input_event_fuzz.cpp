// Fuzzes what a peer controls: any bytes as the JSON of one input event,
// decoded and injected into the recording sink. Besides the sanitizers'
// findings, a record outside the documented ranges is a crash.
#include "input/input_event.h"
#include "input/input_injector.h"
#include "input/recording_input_sink.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

using mirrant::InputRecord;
using mirrant::KeyboardRecord;
using mirrant::MouseRecord;

void check(bool condition) {
  if (!condition) std::abort();
}

void check_record(const InputRecord& record) {
  namespace flags = mirrant::mouse_flags;
  if (const auto* key = std::get_if<KeyboardRecord>(&record)) {
    const std::uint32_t kind = key->flags & ~(mirrant::kKeyEventKeyUp | mirrant::kKeyEventExtendedKey);
    if (kind == mirrant::kKeyEventScanCode) {
      // A place on the keyboard: a set 1 scan code, never a virtual key too.
      check(key->virtual_key == 0 && key->scan != 0 && key->scan < 0x80);
    } else if (kind == mirrant::kKeyEventUnicode) {
      // A typed code unit: never a control character, no extended flag.
      check(key->virtual_key == 0 && key->scan >= 0x20 && !(key->scan >= 0x7F && key->scan <= 0x9F));
      check((key->flags & mirrant::kKeyEventExtendedKey) == 0);
    } else {
      // The viewer's own virtual key, passed through without a scan code.
      check(kind == 0 && key->scan == 0 && (key->flags & mirrant::kKeyEventExtendedKey) == 0);
    }
    return;
  }
  const auto& mouse = std::get<MouseRecord>(record);
  if (mouse.flags & flags::kAbsolute) {
    check(mouse.dx >= 0 && mouse.dx <= mirrant::kAbsoluteMax);
    check(mouse.dy >= 0 && mouse.dy <= mirrant::kAbsoluteMax);
  } else if (mouse.flags & (flags::kWheel | flags::kHWheel)) {
    check(mouse.mouse_data != 0);
  } else {
    check(mouse.dx == 0 && mouse.dy == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const nlohmann::json value = nlohmann::json::parse(data, data + size, nullptr, false);
  if (value.is_discarded()) return 0;
  auto decoded = mirrant::decode_input_event(value);
  if (auto* error = std::get_if<mirrant::InputDecodeError>(&decoded)) {
    check(!error->reason.empty());
    return 0;
  }
  const auto& event = std::get<mirrant::InputEvent>(decoded);
  auto log = std::make_shared<mirrant::RecordingInputSink::Log>();
  mirrant::InputInjector injector(std::make_unique<mirrant::RecordingInputSink>(log));
  auto error = injector.inject(event);
  if (error) {
    // Only a key name the host does not know may be refused.
    check(std::holds_alternative<mirrant::Key>(event) &&
          error->kind == mirrant::InputError::Kind::kUnknownKey);
    check(log->empty());
    return 0;
  }
  if (const auto* text = std::get_if<mirrant::Text>(&event)) {
    // Two records per UTF-16 unit, and the decoder lets through at most 64.
    check(log->size() % 2 == 0 && log->size() <= 2 * mirrant::kMaxTextUnits);
    check(log->empty() == text->text.empty());
  } else if (std::holds_alternative<mirrant::LockKeys>(event)) {
    // The recording sink cannot read host locks: nothing is toggled blindly.
    check(log->empty());
  } else {
    check(log->size() <= 2);
    check(!log->empty() || std::holds_alternative<mirrant::MouseWheel>(event));
  }
  for (const InputRecord& record : *log) check_record(record);
  return 0;
}
