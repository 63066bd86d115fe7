#include "desktop/desktop_session.h"
#include "displays/display_source.h"
#include "displays/x11_display_source.h"

#ifdef MIRRANT_DISPLAYS_WAYLAND
#include "displays/wayland_display_source.h"
#endif

namespace mirrant {
namespace {

class NoWaylandBackend : public DisplaySource {
 public:
  std::variant<std::vector<AdapterOutputs>, CaptureError> adapters() override {
    return CaptureError::Unsupported("this build has no Wayland display backend");
  }
};

}  // namespace

std::unique_ptr<DisplaySource> DisplaySource::create() {
  if (current_desktop_session().kind == DesktopSessionKind::kX11)
    return create_x11_display_source(std::nullopt);
#ifdef MIRRANT_DISPLAYS_WAYLAND
  return create_wayland_display_source(nullptr);
#else
  return std::make_unique<NoWaylandBackend>();
#endif
}

}  // namespace mirrant
