#pragma once

#include "input/input_sink.h"

#include <memory>

namespace mirrant {

// Input through the RemoteDesktop portal (GNOME, KDE): for compositors
// that give clients no virtual pointer or keyboard of their own. The portal
// asks the host user first; prepare() opens the session, and with it the
// question, in the background. Null when there is no session bus.
std::unique_ptr<InputSink> create_portal_input_sink();

}  // namespace mirrant
