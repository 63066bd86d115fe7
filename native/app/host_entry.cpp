/*
 * Takes the program from its raw arguments to an exit code. host_main parses the arguments and
 * leaves early on an error or a call for help; otherwise run_host builds the configuration on the
 * context thread and gives it to the window shell. Failures go through fatal, which prints the
 * message but leaves the return to its caller.
 */
#include "host_entry.h"

#include "asset_server.h"
#include "context_thread.h"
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

int fatal(const std::string& message) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(kProductName.size()), kProductName.data(),
               message.c_str());
  return kFatalExitCode;
}

}  // namespace

int run_host(std::unique_ptr<CommandBridge> commands, const AppArguments& arguments) {
  std::optional<StartupConfig> config;
  // The thread is joined inside this call, so config can be filled by reference and read
  // afterwards without a lock.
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
  // getenv gives null for an unset variable, from which a string_view must not be built.
  const ParsedArguments parsed = parse_arguments(args, server_env == nullptr ? "" : server_env);
  if (!parsed.error.empty()) {
    fatal(parsed.error);
    return kUsageExitCode;
  }
  // Checked after the error, so "--help" followed by an unknown argument still ends with exit code
  // 2.
  if (parsed.arguments.help) {
    std::fwrite(usage_text().data(), 1, usage_text().size(), stdout);
    return 0;
  }
  return run_host(std::move(commands), parsed.arguments);
}

}  // namespace mirrant
