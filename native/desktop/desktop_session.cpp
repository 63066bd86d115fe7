#include "desktop/desktop_session.h"

#include <cstdlib>

namespace mirrant {
namespace {

DesktopSession detected(const EnvironmentLookup& environment) {
  if (!environment("WAYLAND_DISPLAY").empty())
    return {DesktopSessionKind::kWayland, "WAYLAND_DISPLAY is set"};
  if (environment("XDG_SESSION_TYPE") == "wayland") {
    return {DesktopSessionKind::kWayland, "XDG_SESSION_TYPE is wayland"};
  }
  return {DesktopSessionKind::kX11, "no Wayland session in the environment"};
}

}  // namespace

DesktopSession choose_desktop_session(const EnvironmentLookup& environment) {
  const std::string override_value = environment(kDesktopOverrideVariable);
  const std::string setting = std::string(kDesktopOverrideVariable) + "=" + override_value;
  if (override_value == "x11") return {DesktopSessionKind::kX11, setting};
  if (override_value == "wayland") return {DesktopSessionKind::kWayland, setting};
  DesktopSession session = detected(environment);
  if (!override_value.empty()) session.reason += " (" + setting + " ignored: use x11 or wayland)";
  return session;
}

const DesktopSession& current_desktop_session() {
  static const DesktopSession session = choose_desktop_session([](std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return value == nullptr ? std::string() : std::string(value);
  });
  return session;
}

}  // namespace mirrant
