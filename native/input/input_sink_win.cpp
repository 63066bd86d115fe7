#include "input/input_sink.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace mirrant {
namespace {

constexpr char kSendInputFailed[] = "SendInput failed (possibly blocked by UIPI / elevated window)";

INPUT to_win32(const MouseRecord& record) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dx = record.dx;
  input.mi.dy = record.dy;
  // Wheel amounts are signed but the field is a DWORD; the bits carry over.
  input.mi.mouseData = static_cast<DWORD>(record.mouse_data);
  input.mi.dwFlags = record.flags;
  input.mi.time = 0;
  input.mi.dwExtraInfo = 0;
  return input;
}

INPUT to_win32(const KeyboardRecord& record) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = record.virtual_key;
  input.ki.wScan = record.scan;
  input.ki.dwFlags = record.flags;
  input.ki.time = 0;
  input.ki.dwExtraInfo = 0;
  return input;
}

class SendInputSink : public InputSink {
 public:
  std::optional<InputError> send(const InputRecord& record) override {
    INPUT input = std::visit([](const auto& r) { return to_win32(r); }, record);
    // Windows refuses injection into windows of higher integrity; the call
    // then inserts nothing and the caller learns it from the count.
    if (SendInput(1, &input, sizeof(INPUT)) != 1) {
      return InputError::Os(kSendInputFailed);
    }
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<InputSink> InputSink::create() {
  return std::make_unique<SendInputSink>();
}

}  // namespace mirrant
