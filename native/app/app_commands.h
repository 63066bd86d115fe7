#pragma once

#include "commands/command_bridge.h"

#include <memory>

namespace mirrant {

// The program's command handler with its managed state (HostInputState),
// created once before the window opens.
std::unique_ptr<CommandBridge> create_app_commands();

}  // namespace mirrant
