/*
 * Runs the Windows overlay on the real desktop and inspects it from outside, through window
 * queries and injected input. One test finds the overlay by its window class and checks its
 * styles, its exact box and its removal on clear and on destruction. The other puts a plain window
 * beneath a stroke and checks that an injected click lands there; it has to pump messages, because
 * that window belongs to the test's own thread.
 */
#include "overlay/annotation_overlay.h"
#include "overlay/win_overlay_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

namespace mirrant {
namespace {

using namespace std::chrono_literals;

OverlayStroke horizontal_stroke(double y) {
  return OverlayStroke{{0xef, 0x44, 0x44}, 6, {{0.1, y}, {0.4, y}}, false};
}

// Where a desktop fraction lands on the virtual desktop, as the overlay and
// the input injector place it.
POINT desktop_pixel(double fx, double fy) {
  int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  int width = GetSystemMetrics(SM_CXVIRTUALSCREEN), height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  // The last pixel is width - 1, so 1.0 still lands on the desktop. On a 1920-pixel width with
  // left 0, 0.25 gives 479.75 and so column 480.
  return {left + static_cast<LONG>(std::lround(fx * (width - 1))),
          top + static_cast<LONG>(std::lround(fy * (height - 1)))};
}

HWND overlay_window() {
  return FindWindowW(kOverlayWindowClass, nullptr);
}

void pump_messages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Messages are pumped before each check in the loop, since a click queued for a window of this
// thread reaches its procedure only through dispatch.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit = 5s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pump_messages();
    if (check()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return check();
}

TEST(WinAnnotationOverlay, IsALayeredClickThroughTopmostToolWindowOnlyWhileThereAreStrokes) {
  auto overlay = AnnotationOverlay::create();
  EXPECT_EQ(overlay_window(), nullptr);
  ASSERT_EQ(overlay->show(horizontal_stroke(0.5)), std::nullopt);
  HWND window = overlay_window();
  ASSERT_NE(window, nullptr);

  auto ex_style = static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE));
  EXPECT_EQ(ex_style & kOverlayExStyle, kOverlayExStyle) << std::hex << ex_style;
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)) & (WS_POPUP | WS_CAPTION), WS_POPUP);
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_NE(GetForegroundWindow(), window);

  // The window covers the stroke, round ends (radius 3) included, and no more.
  RECT box;
  ASSERT_TRUE(GetWindowRect(window, &box));
  int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  double x0 = 0.1 * (GetSystemMetrics(SM_CXVIRTUALSCREEN) - 1),
         x1 = 0.4 * (GetSystemMetrics(SM_CXVIRTUALSCREEN) - 1);
  double y = 0.5 * (GetSystemMetrics(SM_CYVIRTUALSCREEN) - 1);
  // Outward rounding keeps partly covered pixels inside, and the extra 1 is there because a RECT's
  // right and bottom are exclusive. With left 0 and width 1920, x0 is 191.9 and x1 is 767.6,
  // giving left 188 and right 772.
  EXPECT_EQ(box.left, left + std::floor(x0 - 3));
  EXPECT_EQ(box.right, left + std::ceil(x1 + 3) + 1);
  EXPECT_EQ(box.top, top + std::floor(y - 3));
  EXPECT_EQ(box.bottom, top + std::ceil(y + 3) + 1);

  ASSERT_EQ(overlay->clear(), std::nullopt);
  EXPECT_EQ(overlay_window(), nullptr);
  ASSERT_EQ(overlay->show(horizontal_stroke(0.5)), std::nullopt);
  overlay.reset();
  EXPECT_EQ(overlay_window(), nullptr);
}

struct Clicks {
  int presses = 0;
};

LRESULT CALLBACK below_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_LBUTTONDOWN) {
    reinterpret_cast<Clicks*>(GetWindowLongPtrW(window, GWLP_USERDATA))->presses += 1;
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// With MOUSEEVENTF_ABSOLUTE, dx and dy run from 0 to 65535 across the target area, so 0.25 is sent
// as 16384. Button events leave them 0 and act where the pointer already is.
void send_mouse(DWORD flags, LONG dx = 0, LONG dy = 0) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dx = dx;
  input.mi.dy = dy;
  input.mi.dwFlags = flags;
  ASSERT_EQ(SendInput(1, &input, sizeof input), 1u);
}

TEST(WinAnnotationOverlay, ASendInputClickOnAStrokeReachesTheWindowBelow) {
  WNDCLASSEXW below_class{};
  below_class.cbSize = sizeof below_class;
  below_class.lpfnWndProc = below_procedure;
  below_class.hInstance = GetModuleHandleW(nullptr);
  below_class.lpszClassName = L"MirrantOverlayTestBelow";
  below_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  RegisterClassExW(&below_class);
  POINT corner = desktop_pixel(0.05, 0.3);
  POINT far_corner = desktop_pixel(0.45, 0.7);
  // Spans 0.05 to 0.45 by 0.3 to 0.7, which encloses the stroke and the click point at 0.25, 0.5.
  // Topmost keeps ordinary windows from covering it.
  HWND below = CreateWindowExW(WS_EX_TOPMOST, below_class.lpszClassName, L"below", WS_POPUP | WS_VISIBLE,
                               corner.x, corner.y, far_corner.x - corner.x, far_corner.y - corner.y, nullptr,
                               nullptr, below_class.hInstance, nullptr);
  ASSERT_NE(below, nullptr);
  Clicks clicks;
  // below_procedure counts through this pointer, so it has to be stored before the first click is
  // sent.
  SetWindowLongPtrW(below, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&clicks));
  pump_messages();

  auto overlay = AnnotationOverlay::create();
  ASSERT_EQ(overlay->show(horizontal_stroke(0.5)), std::nullopt);
  POINT on_stroke = desktop_pixel(0.25, 0.5);
  EXPECT_EQ(WindowFromPoint(on_stroke), below) << "hit-testing stops at the overlay";

  // Absolute coordinates over the virtual desktop, as the input injector sends them.
  send_mouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK, std::lround(0.25 * 65535),
             std::lround(0.5 * 65535));
  send_mouse(MOUSEEVENTF_LEFTDOWN);
  send_mouse(MOUSEEVENTF_LEFTUP);
  EXPECT_TRUE(eventually([&] { return clicks.presses > 0; })) << "the click never reached the window below";

  overlay.reset();
  // Destroyed before clicks goes out of scope, since the window still holds its address.
  DestroyWindow(below);
}

}  // namespace
}  // namespace mirrant
