#pragma once

#include "overlay/annotation_overlay.h"
#include "overlay/stroke_set.h"

#include <memory>

namespace mirrant {

// The window's name, by which the host's own tools can find it.
inline constexpr const char* kOverlayWindowName = "Mirrant annotations";

// The overlay on the X display named `display_name` (nullptr: $DISPLAY).
// Returns one that refuses every stroke when the display cannot be used.
std::unique_ptr<AnnotationOverlay> create_x11_annotation_overlay(const char* display_name,
                                                                 FadeTiming timing = {});

}  // namespace mirrant
