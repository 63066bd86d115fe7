/*
 * Makes create() return an UnavailableOverlay that carries a fixed reason text.
 */
#include "overlay/annotation_overlay.h"

namespace mirrant {

std::unique_ptr<AnnotationOverlay> AnnotationOverlay::create() {
  return std::make_unique<UnavailableOverlay>("no overlay backend was built for this platform");
}

}  // namespace mirrant
