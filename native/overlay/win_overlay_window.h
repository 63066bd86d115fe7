#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace mirrant {

// Layered: drawn whole with per-pixel alpha by UpdateLayeredWindow.
// Transparent: with layered, the system's hit-testing passes it by, so every
// click reaches the window below. Topmost: above ordinary windows. No
// activation and a tool window: it never takes the focus or shows in the
// taskbar or the window switcher.
inline constexpr DWORD kOverlayExStyle =
    WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOPMOST | WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW;
inline constexpr DWORD kOverlayStyle = WS_POPUP;

inline constexpr wchar_t kOverlayWindowClass[] = L"MirrantAnnotationOverlay";
inline constexpr wchar_t kOverlayWindowTitle[] = L"annotation-overlay";

}  // namespace mirrant
