#pragma once

#include "input/input_sink.h"

#include <memory>

namespace mirrant {

// Virtual pointer and virtual keyboard of a wlroots compositor (sway and
// others) at `display_name` (nullptr: $WAYLAND_DISPLAY). Returns a sink
// that refuses every event when the compositor cannot be used.
std::unique_ptr<InputSink> create_wayland_input_sink(const char* display_name);

}  // namespace mirrant
