#pragma once

namespace mirrant {

// Lets the shell close the browser cleanly when the process is asked to
// stop (SIGTERM, SIGINT, SIGHUP), instead of leaving it behind.
void InstallStopSignalHandlers();
bool StopRequested();

}  // namespace mirrant
