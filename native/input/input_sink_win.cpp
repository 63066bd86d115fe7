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

// Windows itself ignores the virtual key of a scan-code record and takes the
// key from the scan code through the active layout. Some SendInput
// implementations (Wine's) deliver that virtual key as given, so it is filled
// in the same way: the host layout's key at that place, never a US table's.
WORD virtual_key_at(const KeyboardRecord& record) {
  if (record.virtual_key != 0 || !(record.flags & KEYEVENTF_SCANCODE) || (record.flags & KEYEVENTF_UNICODE)) {
    return record.virtual_key;
  }
  UINT scan = record.scan;
  if (record.flags & KEYEVENTF_EXTENDEDKEY) scan |= 0xE000;
  return static_cast<WORD>(MapVirtualKeyW(scan, MAPVK_VSC_TO_VK_EX));
}

INPUT to_win32(const KeyboardRecord& record) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = virtual_key_at(record);
  input.ki.wScan = record.scan;
  input.ki.dwFlags = record.flags;
  input.ki.time = 0;
  input.ki.dwExtraInfo = 0;
  return input;
}

class SendInputSink : public InputSink {
 public:
  // Key state is kept per thread and moves as a thread reads its keyboard
  // messages; this one reads none. The focused window's thread sees what the
  // user sees, so its state is read, through a brief attachment.
  std::optional<LockState> lock_state() override {
    DWORD self = GetCurrentThreadId();
    HWND foreground = GetForegroundWindow();
    DWORD focused = foreground ? GetWindowThreadProcessId(foreground, nullptr) : 0;
    bool attached = focused != 0 && focused != self && AttachThreadInput(self, focused, TRUE);
    LockState state{(GetKeyState(VK_CAPITAL) & 1) != 0, (GetKeyState(VK_NUMLOCK) & 1) != 0};
    if (attached) AttachThreadInput(self, focused, FALSE);
    return state;
  }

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
