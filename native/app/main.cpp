// The native host: builds the start-up configuration, registers the
// commands and hands the main thread to the window shell until the window
// closes.
#include "app_commands.h"
#include "asset_server.h"
#include "context_thread.h"
#include "startup_config.h"
#include "window_shell.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace {

constexpr int kFatalExitCode = 101;

int Fatal(const std::string& message) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(mirrant::kProductName.size()),
               mirrant::kProductName.data(), message.c_str());
  return kFatalExitCode;
}

}  // namespace

int main() {
  std::unique_ptr<mirrant::CommandBridge> commands = mirrant::CreateAppCommands();

  std::optional<mirrant::StartupConfig> config;
  const mirrant::ContextThreadResult built =
      mirrant::RunOnContextThread([&] { config = mirrant::BuildStartupConfig(); });
  if (built.status == mirrant::ContextThreadStatus::kCannotStart) {
    return Fatal("unable to create thread with 8MiB stack: " + built.error);
  }
  if (built.status == mirrant::ContextThreadStatus::kFailed || !config) {
    return Fatal("building the generated configuration failed: " + built.error);
  }
  if (!config->shell.error.empty()) {
    return Fatal("running the application failed: " + config->shell.error);
  }

  const mirrant::AssetServer assets(config->assets);
  const mirrant::ShellOutcome outcome = mirrant::RunShell(
      config->shell.options, *commands, config->window.serve_embedded ? &assets : nullptr);
  if (!outcome.ok) return Fatal("running the application failed: " + outcome.error);
  return 0;
}
