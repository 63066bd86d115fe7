#pragma once

namespace mirrant {

// Lets the shell close the browser cleanly when the process is asked to
// stop (SIGTERM, SIGINT, SIGHUP), instead of leaving it behind.
void install_stop_signal_handlers();
bool stop_requested();

}  // namespace mirrant
