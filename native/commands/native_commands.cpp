#include "commands/native_commands.h"

#include "identity/device_identity.h"
#include "input/input_event.h"

#include <array>

namespace mirrant {
namespace {

using json = nlohmann::json;

constexpr std::string_view kSetSessionPermissions = "set_session_permissions";
constexpr std::string_view kClearSessionPermissions = "clear_session_permissions";
constexpr std::string_view kInjectInput = "inject_input";
constexpr std::string_view kListDisplays = "list_displays";
constexpr std::string_view kSendWol = "send_wol";
constexpr std::string_view kGetDeviceIdentity = "get_device_identity";
constexpr std::string_view kShowAnnotationStroke = "show_annotation_stroke";
constexpr std::string_view kClearAnnotations = "clear_annotations";

CommandError argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  return {"invalid args `" + std::string(key) + "` for command `" + std::string(command) +
          "`: " + std::string(reason)};
}

// The argument under `key`, or why there is none. Null arguments count as an
// empty object, so a missing key reads the same either way.
std::variant<const json*, CommandError> find_argument(const json& args, std::string_view command,
                                                      std::string_view key) {
  if (!args.is_null() && !args.is_object()) {
    return argument_error(command, key, "arguments must be a JSON object");
  }
  if (args.is_object()) {
    if (auto it = args.find(key); it != args.end()) return &*it;
  }
  return argument_error(command, key,
                        "command " + std::string(command) + " missing required key " + std::string(key));
}

CommandResult done() {
  return json(nullptr);
}

CommandResult gate_failure(const GateError& error) {
  return std::visit([](const auto& e) { return CommandError{e.text()}; }, error);
}

json display_json(const DisplayInfo& display) {
  return json{{"index", display.index},          {"name", display.name}, {"width", display.width},
              {"height", display.height},        {"left", display.left}, {"top", display.top},
              {"is_primary", display.is_primary}};
}

json identity_json(const DeviceIdentity& identity) {
  return json{{"device_id", identity.device_id},
              {"key_id_hex", identity.key_id_hex},
              {"public_fingerprint_hex", identity.public_fingerprint_hex},
              {"created_at_ms", identity.created_at_ms},
              {"dpapi_protected", identity.dpapi_protected}};
}

}  // namespace

NativeServices NativeServices::for_this_platform() {
  NativeServices services;
  services.input_sink = InputSink::create();
  services.display_source = DisplaySource::create();
  services.overlay = AnnotationOverlay::create();
  services.send_wol = [](std::string_view mac, std::optional<std::string_view> destination) {
    return send_magic_packet(mac, destination);
  };
  services.identity_path = default_identity_path;
  return services;
}

NativeCommands::NativeCommands(NativeServices services)
    : input_state_(std::move(services.input_sink)),
      display_source_(std::move(services.display_source)),
      overlay_(std::move(services.overlay)),
      send_wol_(std::move(services.send_wol)),
      identity_path_(std::move(services.identity_path)) {
}

CommandResult NativeCommands::invoke(std::string_view name, const json& args) {
  // Nothing a handler throws may reach the shell or end the process.
  try {
    return dispatch(name, args);
  } catch (const std::exception& error) {
    return CommandError{"command " + std::string(name) + " failed unexpectedly: " + error.what()};
  } catch (...) {
    return CommandError{"command " + std::string(name) + " failed unexpectedly"};
  }
}

CommandResult NativeCommands::dispatch(std::string_view name, const json& args) {
  using Handler = CommandResult (NativeCommands::*)(const json&);
  static constexpr std::array<std::pair<std::string_view, Handler>, 8> kCommands{{
      {kSetSessionPermissions, &NativeCommands::set_session_permissions},
      {kClearSessionPermissions, &NativeCommands::clear_session_permissions},
      {kInjectInput, &NativeCommands::inject_input},
      {kListDisplays, &NativeCommands::list_displays},
      {kSendWol, &NativeCommands::send_wol},
      {kGetDeviceIdentity, &NativeCommands::get_device_identity},
      {kShowAnnotationStroke, &NativeCommands::show_annotation_stroke},
      {kClearAnnotations, &NativeCommands::clear_annotations},
  }};
  for (const auto& [command, handler] : kCommands) {
    if (command == name) return (this->*handler)(args);
  }
  return CommandError{"command " + std::string(name) + " not found"};
}

CommandResult NativeCommands::set_session_permissions(const json& args) {
  constexpr std::string_view kKey = "permissions";
  auto argument = find_argument(args, kSetSessionPermissions, kKey);
  if (auto* error = std::get_if<CommandError>(&argument)) return *error;
  auto decoded = decode_session_permissions(*std::get<const json*>(argument));
  if (auto* reason = std::get_if<std::string>(&decoded)) {
    return argument_error(kSetSessionPermissions, kKey, *reason);
  }
  if (auto error = input_state_.set(std::get<SessionPermissions>(decoded))) {
    return CommandError{error->text()};
  }
  return done();
}

CommandResult NativeCommands::clear_session_permissions(const json&) {
  if (auto error = input_state_.clear()) return CommandError{error->text()};
  return done();
}

CommandResult NativeCommands::inject_input(const json& args) {
  constexpr std::string_view kKey = "event";
  auto argument = find_argument(args, kInjectInput, kKey);
  if (auto* error = std::get_if<CommandError>(&argument)) return *error;
  auto decoded = decode_input_event(*std::get<const json*>(argument));
  if (auto* error = std::get_if<InputDecodeError>(&decoded)) {
    return argument_error(kInjectInput, kKey, error->reason);
  }
  if (auto error = input_state_.inject(std::get<InputEvent>(decoded))) {
    return gate_failure(*error);
  }
  return done();
}

CommandResult NativeCommands::list_displays(const json&) {
  if (!display_source_) {
    return CommandError{CaptureError::Unsupported("no display backend").text()};
  }
  auto listed = enumerate_displays(*display_source_);
  if (auto* error = std::get_if<CaptureError>(&listed)) {
    return CommandError{error->text()};
  }
  json displays = json::array();
  for (const DisplayInfo& display : std::get<std::vector<DisplayInfo>>(listed)) {
    displays.push_back(display_json(display));
  }
  return displays;
}

CommandResult NativeCommands::send_wol(const json& args) {
  constexpr std::string_view kMacKey = "macAddress";
  constexpr std::string_view kDestinationKey = "broadcastAddr";
  auto mac = find_argument(args, kSendWol, kMacKey);
  if (auto* error = std::get_if<CommandError>(&mac)) return *error;
  const json& mac_value = *std::get<const json*>(mac);
  if (!mac_value.is_string()) {
    return argument_error(kSendWol, kMacKey, "invalid type: expected a string");
  }

  // Absent and null both mean the default destination.
  std::optional<std::string> destination;
  if (args.is_object()) {
    if (auto it = args.find(kDestinationKey); it != args.end() && !it->is_null()) {
      if (!it->is_string()) {
        return argument_error(kSendWol, kDestinationKey, "invalid type: expected a string or null");
      }
      destination = it->get<std::string>();
    }
  }

  if (!send_wol_) return CommandError{WolError::Io("no network backend").text()};
  auto error = send_wol_(mac_value.get_ref<const std::string&>(),
                         destination ? std::optional<std::string_view>(*destination) : std::nullopt);
  if (error) return CommandError{error->text()};
  return done();
}

CommandResult NativeCommands::get_device_identity(const json&) {
  std::filesystem::path path = identity_path_ ? identity_path_() : default_identity_path();
  auto loaded = load_or_create_identity(path);
  if (auto* error = std::get_if<IdentityError>(&loaded)) {
    return CommandError{error->text()};
  }
  return identity_json(std::get<DeviceIdentity>(loaded));
}

CommandResult NativeCommands::show_annotation_stroke(const json& args) {
  constexpr std::string_view kKey = "stroke";
  auto argument = find_argument(args, kShowAnnotationStroke, kKey);
  if (auto* error = std::get_if<CommandError>(&argument)) return *error;
  auto decoded = decode_overlay_stroke(*std::get<const json*>(argument));
  if (auto* reason = std::get_if<std::string>(&decoded)) {
    return argument_error(kShowAnnotationStroke, kKey, *reason);
  }
  if (!overlay_) return CommandError{OverlayError::Unsupported("no overlay backend").text()};
  if (auto error = overlay_->show(std::move(std::get<OverlayStroke>(decoded)))) {
    return CommandError{error->text()};
  }
  return done();
}

CommandResult NativeCommands::clear_annotations(const json&) {
  if (!overlay_) return done();
  if (auto error = overlay_->clear()) return CommandError{error->text()};
  return done();
}

std::unique_ptr<CommandBridge> create_native_commands() {
  return std::make_unique<NativeCommands>(NativeServices::for_this_platform());
}

}  // namespace mirrant
