#pragma once

#include "overlay/annotation_overlay.h"
#include "overlay/stroke_set.h"

#include <memory>

namespace mirrant {

// The window's name, by which tools can find it; unlike the main window's
// title, so a search for that never finds this one.
inline constexpr const char* kOverlayWindowName = "annotation-overlay";

// The overlay on the X display named `display_name` (nullptr: $DISPLAY).
// Returns one that refuses every stroke when the display cannot be used.
std::unique_ptr<AnnotationOverlay> create_x11_annotation_overlay(const char* display_name,
                                                                 FadeTiming timing = {});

}  // namespace mirrant
