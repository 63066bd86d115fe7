// Injects input events through the real SendInput sink, for the end-to-end
// test that watches the X server Wine draws on. Each argument is one event
// in its wire form; the driver prints one line per event ("ok" or the
// error), then what its full-screen window received ("message ..."), and
// finally where Windows believes the cursor is ("cursor X Y") and how its
// lock keys stand ("locks CAPS NUM", 1 for on).
#include "input/input_event.h"
#include "input/input_injector.h"
#include "input/input_sink.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>

namespace {

void print(const char* format, auto... values) {
  std::printf(format, values...);
  std::fflush(stdout);
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
      print("message left %s\n", message == WM_LBUTTONDOWN ? "down" : "up");
      return 0;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
      print("message right %s\n", message == WM_RBUTTONDOWN ? "down" : "up");
      return 0;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
      print("message middle %s\n", message == WM_MBUTTONDOWN ? "down" : "up");
      return 0;
    case WM_XBUTTONDOWN:
    case WM_XBUTTONUP:
      print("message %s %s\n", GET_XBUTTON_WPARAM(w) == XBUTTON1 ? "back" : "forward",
            message == WM_XBUTTONDOWN ? "down" : "up");
      return TRUE;
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
      print("message wheel %s %d\n", message == WM_MOUSEWHEEL ? "y" : "x", GET_WHEEL_DELTA_WPARAM(w));
      return 0;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
      // Bits 16..23 of lParam are the scan code, bit 24 the extended flag.
      print("message key 0x%02X %s scan 0x%02X%s\n", static_cast<unsigned>(w),
            (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) ? "down" : "up",
            static_cast<unsigned>((l >> 16) & 0xFF), (l & (1 << 24)) ? " extended" : "");
      return 0;
    case WM_CHAR:
      print("message char 0x%04X\n", static_cast<unsigned>(w));
      return 0;
    default:
      return DefWindowProcW(window, message, w, l);
  }
}

// Delivers what Wine queued for the window, waiting a little for more.
void pump(DWORD milliseconds) {
  const DWORD until = GetTickCount() + milliseconds;
  while (GetTickCount() < until) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    Sleep(5);
  }
}

}  // namespace

int main(int argc, char** argv) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"MirrantSendInputDriver";
  RegisterClassW(&window_class);
  HWND window = CreateWindowExW(WS_EX_TOPMOST, window_class.lpszClassName, L"", WS_POPUP | WS_VISIBLE,
                                GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                                GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN),
                                nullptr, nullptr, window_class.hInstance, nullptr);
  if (window == nullptr) {
    print("error: no window (%lu)\n", GetLastError());
    return 1;
  }
  SetForegroundWindow(window);
  SetFocus(window);
  pump(300);

  mirrant::InputInjector injector(mirrant::InputSink::create());
  for (int i = 1; i < argc; ++i) {
    auto parsed = nlohmann::json::parse(argv[i], nullptr, false);
    auto decoded = mirrant::decode_input_event(parsed);
    if (auto* error = std::get_if<mirrant::InputDecodeError>(&decoded)) {
      print("error: %s\n", error->reason.c_str());
      continue;
    }
    auto failed = injector.inject(std::get<mirrant::InputEvent>(decoded));
    if (failed) {
      print("error: %s\n", failed->text().c_str());
    } else {
      print("ok\n");
    }
    pump(30);
  }
  pump(200);
  POINT cursor{};
  GetCursorPos(&cursor);
  print("cursor %ld %ld\n", cursor.x, cursor.y);
  print("locks %d %d\n", GetKeyState(VK_CAPITAL) & 1, GetKeyState(VK_NUMLOCK) & 1);
  DestroyWindow(window);
  return 0;
}
