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
    check(key->scan == 0);
    check((key->flags & ~mirrant::kKeyEventKeyUp) == 0);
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
  check(log->size() <= 2);
  check(!log->empty() || std::holds_alternative<mirrant::MouseWheel>(event));
  for (const InputRecord& record : *log) check_record(record);
  return 0;
}
