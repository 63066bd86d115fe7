#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace mirrant {

enum class DesktopSessionKind { kX11, kWayland };

struct DesktopSession {
  DesktopSessionKind kind = DesktopSessionKind::kX11;
  // Why this kind was chosen, in words for the log.
  std::string reason;
};

// Reads one environment variable; an unset one reads as empty.
using EnvironmentLookup = std::function<std::string(std::string_view name)>;

// The override setting: "x11" or "wayland".
inline constexpr std::string_view kDesktopOverrideVariable = "MIRRANT_DESKTOP";

// Wayland when the session is one (WAYLAND_DISPLAY set, or
// XDG_SESSION_TYPE=wayland), even where DISPLAY is set too: that display is
// XWayland's, and input sent there reaches X clients only. X11 otherwise.
// MIRRANT_DESKTOP picks either; another value is ignored, and the reason says so.
DesktopSession choose_desktop_session(const EnvironmentLookup& environment);

// The choice for this process's own environment, made once.
const DesktopSession& current_desktop_session();

}  // namespace mirrant
