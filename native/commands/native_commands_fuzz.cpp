// Fuzzes the page's side of the bridge: any bytes as a JSON array of
// [command name, arguments] pairs, invoked in order on one router over the
// recording sink and fakes. No call may throw, and the sink may only receive
// records while the host's own permissions allow control.
#include "commands/native_commands.h"
#include "displays/fake_display_source.h"
#include "input/recording_input_sink.h"
#include "overlay/testing/recording_overlay.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace {

using nlohmann::json;

// One identity folder for the process: after the first call the file exists
// and every later call reads it.
const std::filesystem::path& identity_path() {
  static const std::filesystem::path path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "mirrant-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern) / "identity.json";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const json calls = json::parse(data, data + size, nullptr, false);
  if (!calls.is_array()) return 0;
  auto log = std::make_shared<mirrant::RecordingInputSink::Log>();
  mirrant::NativeServices services;
  services.input_sink = std::make_unique<mirrant::RecordingInputSink>(log);
  services.display_source =
      std::make_unique<mirrant::FakeDisplaySource>(std::vector<mirrant::AdapterOutputs>{{
          mirrant::OutputDescription{"\\\\.\\DISPLAY1", {0, 0, 1920, 1080}},
          mirrant::OutputDescription{"\\\\.\\DISPLAY2", {-1280, 0, 0, 1024}},
      }});
  services.send_wol = [](std::string_view mac,
                         std::optional<std::string_view>) -> std::optional<mirrant::WolError> {
    auto parsed = mirrant::parse_mac_address(mac);
    if (auto* error = std::get_if<mirrant::WolError>(&parsed)) return *error;
    return std::nullopt;
  };
  services.identity_path = [] { return identity_path(); };
  services.overlay =
      std::make_unique<mirrant::RecordingOverlay>(std::make_shared<mirrant::RecordingOverlay::Log>());
  mirrant::NativeCommands commands(std::move(services));

  for (const json& call : calls) {
    if (!call.is_array() || call.size() != 2 || !call[0].is_string()) continue;
    const std::size_t records_before = log->size();
    auto allowed = commands.input_state().permissions();
    const bool control = std::holds_alternative<mirrant::SessionPermissions>(allowed) &&
                         std::get<mirrant::SessionPermissions>(allowed).allow_control;
    mirrant::CommandResult result;
    try {
      result = commands.invoke(call[0].get<std::string>(), call[1]);
    } catch (...) {
      std::abort();
    }
    if (log->size() != records_before && !control) std::abort();
    if (auto* error = std::get_if<mirrant::CommandError>(&result); error && error->message.empty())
      std::abort();
  }
  return 0;
}
