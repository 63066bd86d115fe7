#include "desktop/desktop_session.h"

#include <gtest/gtest.h>

#include <map>

namespace mirrant {
namespace {

struct Case {
  const char* name;
  std::map<std::string, std::string> environment;
  DesktopSessionKind kind;
  const char* reason;
};

class DesktopSessionChoice : public testing::TestWithParam<Case> {};

TEST_P(DesktopSessionChoice, FollowsTheEnvironment) {
  const Case& c = GetParam();
  const DesktopSession session = choose_desktop_session([&](std::string_view name) {
    auto found = c.environment.find(std::string(name));
    return found == c.environment.end() ? std::string() : found->second;
  });
  EXPECT_EQ(session.kind, c.kind);
  EXPECT_EQ(session.reason, c.reason);
}

using enum DesktopSessionKind;

INSTANTIATE_TEST_SUITE_P(
    Environments, DesktopSessionChoice,
    testing::Values(
        Case{"x11_only", {{"DISPLAY", ":0"}}, kX11, "no Wayland session in the environment"},
        Case{"nothing", {}, kX11, "no Wayland session in the environment"},
        Case{"wayland_only", {{"WAYLAND_DISPLAY", "wayland-0"}}, kWayland, "WAYLAND_DISPLAY is set"},
        Case{"xwayland_beside_wayland",
             {{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-1"}},
             kWayland,
             "WAYLAND_DISPLAY is set"},
        Case{"session_type_only",
             {{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "wayland"}},
             kWayland,
             "XDG_SESSION_TYPE is wayland"},
        Case{"session_type_x11",
             {{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}},
             kX11,
             "no Wayland session in the environment"},
        Case{"override_x11_in_wayland",
             {{"WAYLAND_DISPLAY", "wayland-0"}, {"MIRRANT_DESKTOP", "x11"}},
             kX11,
             "MIRRANT_DESKTOP=x11"},
        Case{"override_wayland",
             {{"DISPLAY", ":0"}, {"MIRRANT_DESKTOP", "wayland"}},
             kWayland,
             "MIRRANT_DESKTOP=wayland"},
        Case{"override_unknown",
             {{"WAYLAND_DISPLAY", "wayland-0"}, {"MIRRANT_DESKTOP", "mir"}},
             kWayland,
             "WAYLAND_DISPLAY is set (MIRRANT_DESKTOP=mir ignored: use x11 or wayland)"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirrant
