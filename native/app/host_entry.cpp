#include "host_entry.h"

#include "asset_server.h"
#include "context_thread.h"
#include "desktop/desktop_session.h"
#include "startup_config.h"
#include "window_shell.h"

#include <cstdio>
#include <optional>
#include <string>

namespace mirrant {
namespace {

constexpr int kFatalExitCode = 101;

int fatal(const std::string& message) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(kProductName.size()), kProductName.data(),
               message.c_str());
  return kFatalExitCode;
}

// Which desktop the host drives decides how it captures and injects, so
// the log says it first.
void log_desktop_session() {
#ifndef _WIN32
  const DesktopSession& session = current_desktop_session();
  std::fprintf(stderr, "%.*s: driving the %s desktop (%s)\n", static_cast<int>(kProductName.size()),
               kProductName.data(), session.kind == DesktopSessionKind::kWayland ? "Wayland" : "X11",
               session.reason.c_str());
#endif
}

}  // namespace

int run_host(std::unique_ptr<CommandBridge> commands) {
  log_desktop_session();
  std::optional<StartupConfig> config;
  const ContextThreadResult built = run_on_context_thread([&] { config = build_startup_config(); });
  if (built.status == ContextThreadStatus::kCannotStart) {
    return fatal("unable to create thread with 8MiB stack: " + built.error);
  }
  if (built.status == ContextThreadStatus::kFailed || !config) {
    return fatal("building the generated configuration failed: " + built.error);
  }
  if (!config->shell.error.empty()) {
    return fatal("running the application failed: " + config->shell.error);
  }

  const AssetServer assets(config->assets);
  const ShellOutcome outcome =
      run_shell(config->shell.options, *commands, config->window.serve_embedded ? &assets : nullptr);
  if (!outcome.ok) return fatal("running the application failed: " + outcome.error);
  return 0;
}

}  // namespace mirrant
