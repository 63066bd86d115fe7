#pragma once

#include "input/input_sink.h"

#include <memory>

namespace mirrant {

// XTest backend for the X display named `display_name` (nullptr: $DISPLAY).
// Returns a sink that refuses every event when the display cannot be used.
std::unique_ptr<InputSink> create_x11_input_sink(const char* display_name);

}  // namespace mirrant
