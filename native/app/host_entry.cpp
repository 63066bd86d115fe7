#include "host_entry.h"

#include "asset_server.h"
#include "context_thread.h"
#include "desktop/desktop_session.h"
#include "shell_settings.h"
#include "startup_config.h"
#include "window_shell.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace mirrant {
namespace {

constexpr int kFatalExitCode = 101;
// Not started: the command line or the environment must change first.
constexpr int kUsageExitCode = 2;

// The page decodes the screen, sound and camera a remote peer sends; as
// root Chromium can only do that without its sandbox, so a flaw in a
// decoder would hand that peer the whole machine. Tests and CI run as root
// in throwaway machines and say so with --allow-root.
constexpr std::string_view kRootRefused =
    "refusing to run as root: the window's browser would have to run without its sandbox while it decodes "
    "what the remote side sends. Run Mirrant as an ordinary user, or pass --allow-root (meant for tests and "
    "CI)";
constexpr std::string_view kRootAllowed =
    "running as root because of --allow-root: the window's browser runs without its sandbox (meant for tests "
    "and CI only)";

void say(std::string_view message) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(kProductName.size()), kProductName.data(),
               static_cast<int>(message.size()), message.data());
}

int fatal(const std::string& message) {
  say(message);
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

int run_host(std::unique_ptr<CommandBridge> commands, const AppArguments& arguments) {
  // Before anything is made: a refused start leaves no profile behind.
  if (process_runs_as_root()) {
    if (!arguments.allow_root) {
      say(kRootRefused);
      return kUsageExitCode;
    }
    say(kRootAllowed);
  }
  log_desktop_session();
  std::optional<StartupConfig> config;
  const ContextThreadResult built = run_on_context_thread([&] { config = build_startup_config(arguments); });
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

int host_main(int argc, const char* const* argv, std::unique_ptr<CommandBridge> commands) {
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const char* server_env = std::getenv("MIRRANT_SERVER");
  const ParsedArguments parsed = parse_arguments(args, server_env == nullptr ? "" : server_env);
  if (!parsed.error.empty()) {
    say(parsed.error);
    return kUsageExitCode;
  }
  if (parsed.arguments.help) {
    std::fwrite(usage_text().data(), 1, usage_text().size(), stdout);
    return 0;
  }
  return run_host(std::move(commands), parsed.arguments);
}

}  // namespace mirrant
