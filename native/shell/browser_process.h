#pragma once

#include "debug_pipe.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace mirrant {

// The browser child process. Destroying it without wait() ends the child.
class BrowserProcess {
 public:
  virtual ~BrowserProcess() = default;

  // Asks the browser to end (SIGTERM / TerminateProcess).
  virtual void terminate() = 0;
  // Blocks until the child has exited.
  virtual void wait() = 0;
  // Waits at most `timeout`; true once the child has exited.
  virtual bool wait_for(std::chrono::milliseconds timeout) = 0;
  virtual long id() const = 0;
};

struct LaunchedBrowser {
  std::unique_ptr<BrowserProcess> process;
  std::unique_ptr<DebugPipe> pipe;
  std::string error;  // set when the browser could not be started
};

// Starts `executable` with `args` and a private DevTools pipe. On Windows
// the pipe flag argument is replaced by one naming the inherited handles.
// `log`, when given, receives the browser's stdout and stderr (POSIX; a
// Windows GUI process has no terminal the browser could write to).
LaunchedBrowser launch_browser(const std::filesystem::path& executable, const std::vector<std::string>& args,
                               const std::filesystem::path& log = {});

// The flag that hands the pipe over on this platform, for browser_arguments.
std::string pipe_flag_placeholder();

}  // namespace mirrant
