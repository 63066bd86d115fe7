#pragma once

#include "displays/display_source.h"

#include <memory>
#include <optional>
#include <string>

namespace mirrant {

// XRandR monitors of the X display `display_name` (nullopt: $DISPLAY), as one
// adapter. Positions are moved so the primary monitor's corner is the origin,
// which is how the virtual desktop is laid out on Windows.
std::unique_ptr<DisplaySource> create_x11_display_source(std::optional<std::string> display_name);

}  // namespace mirrant
