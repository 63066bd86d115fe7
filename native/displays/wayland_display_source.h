#pragma once

#include "displays/display_source.h"

#include <memory>

namespace mirrant {

// The compositor's outputs at `display_name` (nullptr: $WAYLAND_DISPLAY) as
// one adapter, each at its place in the output layout (xdg-output's logical
// position and size, the space the virtual pointer moves in).
std::unique_ptr<DisplaySource> create_wayland_display_source(const char* display_name);

}  // namespace mirrant
