/*
 * Picks the sink for the current desktop session: X11 gets the X11 sink, and any other kind gets
 * the Wayland sink, or a refusing one when Wayland input is compiled out.
 */
#include "desktop/desktop_session.h"
#include "input/input_sink.h"
#include "input/x11_input_sink.h"

#ifdef MIRRANT_INPUT_WAYLAND
#include "input/wayland_input_sink.h"
#endif

namespace mirrant {

std::unique_ptr<InputSink> InputSink::create() {
  if (current_desktop_session().kind == DesktopSessionKind::kX11) return create_x11_input_sink(nullptr);
#ifdef MIRRANT_INPUT_WAYLAND
  return create_wayland_input_sink(nullptr);
#else
  return std::make_unique<UnavailableInputSink>("this build has no Wayland input backend");
#endif
}

}  // namespace mirrant
