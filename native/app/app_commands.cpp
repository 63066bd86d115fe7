#include "app_commands.h"

#if MIRRANT_HAVE_NATIVE_COMMANDS
#include "commands/native_commands.h"
#endif

namespace mirrant {

#if MIRRANT_HAVE_NATIVE_COMMANDS
std::unique_ptr<CommandBridge> create_app_commands() {
  return create_native_commands();
}
#else
namespace {

// Builds without the command library still open the window; the page then
// sees every command refused as unknown.
class NoCommands final : public CommandBridge {
 public:
  CommandResult invoke(std::string_view name, const nlohmann::json&) override {
    return CommandError{"command " + std::string(name) + " not found"};
  }
};

}  // namespace

std::unique_ptr<CommandBridge> create_app_commands() {
  return std::make_unique<NoCommands>();
}
#endif

}  // namespace mirrant
