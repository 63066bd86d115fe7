#pragma once

#include "commands/command_bridge.h"
#include "commands/host_input_state.h"
#include "displays/display_source.h"
#include "input/input_sink.h"
#include "overlay/annotation_overlay.h"
#include "wol/wake_on_lan.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace mirrant {

// Everything the commands reach outside the process, so tests can put fakes
// in its place.
struct NativeServices {
  using WolSender = std::function<std::optional<WolError>(std::string_view mac,
                                                          std::optional<std::string_view> destination)>;

  std::unique_ptr<InputSink> input_sink;
  std::unique_ptr<DisplaySource> display_source;
  std::unique_ptr<AnnotationOverlay> overlay;
  WolSender send_wol;
  // Asked on every call, since the identity file follows the working
  // directory.
  std::function<std::filesystem::path()> identity_path;

  // The real backends of the platform this was built for.
  static NativeServices for_this_platform();
};

// The commands the page may invoke. Owns `HostInputState` for the life
// of the process. Handlers run one at a time on the caller's thread.
class NativeCommands : public CommandBridge {
 public:
  explicit NativeCommands(NativeServices services);

  CommandResult invoke(std::string_view name, const nlohmann::json& args) override;

  HostInputState& input_state() { return input_state_; }

 private:
  CommandResult set_session_permissions(const nlohmann::json& args);
  CommandResult clear_session_permissions(const nlohmann::json& args);
  CommandResult inject_input(const nlohmann::json& args);
  CommandResult list_displays(const nlohmann::json& args);
  CommandResult send_wol(const nlohmann::json& args);
  CommandResult get_device_identity(const nlohmann::json& args);
  CommandResult show_annotation_stroke(const nlohmann::json& args);
  CommandResult clear_annotations(const nlohmann::json& args);

  CommandResult dispatch(std::string_view name, const nlohmann::json& args);

  HostInputState input_state_;
  std::unique_ptr<DisplaySource> display_source_;
  std::unique_ptr<AnnotationOverlay> overlay_;
  NativeServices::WolSender send_wol_;
  std::function<std::filesystem::path()> identity_path_;
};

// What the app registers with the shell: the commands over the platform's
// real backends.
std::unique_ptr<CommandBridge> create_native_commands();

}  // namespace mirrant
