#pragma once

#include "command_line.h"
#include "commands/command_bridge.h"

#include <memory>

namespace mirrant {

// The entry routine after the commands exist: builds the start-up
// configuration on the context thread, then runs the window on this thread
// until it closes. Returns the process exit code (0, or 101 when the
// application could not be run).
int run_host(std::unique_ptr<CommandBridge> commands, const AppArguments& arguments);

// A whole `main`: reads the command line and MIRRANT_SERVER, then runs the
// host (or prints the usage, or why it cannot start: exit code 2).
int host_main(int argc, const char* const* argv, std::unique_ptr<CommandBridge> commands);

}  // namespace mirrant
