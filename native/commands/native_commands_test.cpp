#include "commands/native_commands.h"

#include "displays/fake_display_source.h"
#include "input/recording_input_sink.h"
#include "overlay/testing/recording_overlay.h"
#include "testing/scratch_directory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace mirrant {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr char kAllowAll[] =
    R"({"permissions":{"allow_control":true,"allow_clipboard":true,
        "allow_file_transfer":true,"allow_audio":true}})";
constexpr char kDenied[] = "remote control permission is not granted for this session";

struct WolCall {
  std::string mac;
  std::optional<std::string> destination;
};

class NativeCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_.path();
    commands_ =
        std::make_unique<NativeCommands>(services(FakeDisplaySource::Report(std::vector<AdapterOutputs>{{
            OutputDescription{"\\\\.\\DISPLAY1", {0, 0, 1920, 1080}},
            OutputDescription{"\\\\.\\DISPLAY2", {-1280, 0, 0, 1024}},
        }})));
  }

  NativeServices services(FakeDisplaySource::Report displays) {
    NativeServices services;
    services.input_sink = std::make_unique<RecordingInputSink>(log_);
    services.display_source = std::make_unique<FakeDisplaySource>(std::move(displays));
    services.overlay = std::make_unique<RecordingOverlay>(overlay_log_);
    services.send_wol = [this](std::string_view mac,
                               std::optional<std::string_view> destination) -> std::optional<WolError> {
      wol_calls_.push_back({std::string(mac), destination
                                                  ? std::optional<std::string>(std::string(*destination))
                                                  : std::nullopt});
      auto parsed = parse_mac_address(mac);
      if (auto* error = std::get_if<WolError>(&parsed)) return *error;
      return std::nullopt;
    };
    services.identity_path = [this] { return root_ / "data" / "identity.json"; };
    return services;
  }

  json Ok(std::string_view name, const json& args = json::object()) {
    auto result = commands_->invoke(name, args);
    if (auto* error = std::get_if<CommandError>(&result)) {
      ADD_FAILURE() << name << " failed: " << error->message;
      return json();
    }
    return std::get<json>(result);
  }

  std::string error_of(std::string_view name, const json& args = json::object()) {
    auto result = commands_->invoke(name, args);
    if (auto* error = std::get_if<CommandError>(&result)) return error->message;
    ADD_FAILURE() << name << " succeeded with " << std::get<json>(result).dump();
    return "";
  }

  SessionPermissions Flags() { return std::get<SessionPermissions>(commands_->input_state().permissions()); }

  test_support::ScratchDirectory scratch_{"mirrant-commands"};
  fs::path root_;
  std::shared_ptr<RecordingInputSink::Log> log_ = std::make_shared<RecordingInputSink::Log>();
  std::shared_ptr<RecordingOverlay::Log> overlay_log_ = std::make_shared<RecordingOverlay::Log>();
  std::vector<WolCall> wol_calls_;
  std::unique_ptr<NativeCommands> commands_;
};

TEST_F(NativeCommandsTest, NamesMatchExactlyOrNotAtAll) {
  const std::string names[] = {
      "Set_Session_Permissions",   "INJECT_INPUT", "list_displays ", "listDisplays", "",
      std::string("send_wol\0", 9)};
  for (const std::string& name : names) {
    EXPECT_EQ(error_of(name, json::parse(kAllowAll)), "command " + name + " not found");
  }
  EXPECT_EQ(Flags(), SessionPermissions{});
}

TEST_F(NativeCommandsTest, PermissionsAreSetAndClearedWithNullResults) {
  EXPECT_EQ(Ok("set_session_permissions", json::parse(kAllowAll)), json());
  EXPECT_EQ(Flags(), (SessionPermissions{true, true, true, true}));
  EXPECT_EQ(Ok("clear_session_permissions"), json());
  EXPECT_EQ(Ok("clear_session_permissions", json()), json());
  EXPECT_EQ(Flags(), SessionPermissions{});
}

TEST_F(NativeCommandsTest, MalformedArgumentsAreRefusedAndChangeNothing) {
  Ok("set_session_permissions", json::parse(kAllowAll));
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"set_session_permissions",
       R"({"permissions":{"allow_control":false,"allow_clipboard":false,"allow_file_transfer":false}})",
       "invalid args `permissions` for command `set_session_permissions`: "
       "missing field `allow_audio`"},
      {"set_session_permissions", R"({})",
       "invalid args `permissions` for command `set_session_permissions`: "
       "command set_session_permissions missing required key permissions"},
      {"set_session_permissions", R"(null)",
       "invalid args `permissions` for command `set_session_permissions`: "
       "command set_session_permissions missing required key permissions"},
      {"set_session_permissions", R"([1])",
       "invalid args `permissions` for command `set_session_permissions`: "
       "arguments must be a JSON object"},
      {"inject_input", R"({"event":{"kind":"touch","x":0,"y":0}})",
       "invalid args `event` for command `inject_input`: unknown variant "
       "`touch`, expected one of `mouse_move`, `mouse_button`, "
       "`mouse_wheel`, `key`, `text`, `lock_keys`"},
      {"inject_input", R"({"evt":{"kind":"mouse_move","x":0,"y":0}})",
       "invalid args `event` for command `inject_input`: command "
       "inject_input missing required key event"},
      {"send_wol", R"({"broadcastAddr":"10.0.0.255:9"})",
       "invalid args `macAddress` for command `send_wol`: command send_wol "
       "missing required key macAddress"},
      {"send_wol", R"({"macAddress":112233445566})",
       "invalid args `macAddress` for command `send_wol`: invalid type: "
       "expected a string"},
      {"send_wol", R"({"macAddress":"01:23:45:67:89:ab","broadcastAddr":9})",
       "invalid args `broadcastAddr` for command `send_wol`: invalid type: "
       "expected a string or null"},
      {"show_annotation_stroke", R"({"points":[[0,0],[1,1]]})",
       "invalid args `stroke` for command `show_annotation_stroke`: command "
       "show_annotation_stroke missing required key stroke"},
      {"show_annotation_stroke", R"({"stroke":{"color":"#ef4444","width":3.5,"points":[[0,0],[1,1.5]]}})",
       "invalid args `stroke` for command `show_annotation_stroke`: each point must be [x, y] with both "
       "from 0 to 1"},
      {"show_annotation_stroke", R"({"stroke":{"color":"red","width":3.5,"points":[[0,0],[1,1]]}})",
       "invalid args `stroke` for command `show_annotation_stroke`: color must be of the form #rrggbb"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(c.command, json::parse(c.args)), c.error) << c.args;
  }
  EXPECT_EQ(Flags(), (SessionPermissions{true, true, true, true}));
  EXPECT_TRUE(log_->empty());
  EXPECT_TRUE(wol_calls_.empty());
  EXPECT_TRUE(overlay_log_->shown.empty());
}

TEST_F(NativeCommandsTest, StrokesGoToTheOverlayAndClearEmptiesIt) {
  // Permissions play no part: drawing does not control anything.
  EXPECT_EQ(Ok("show_annotation_stroke",
               json::parse(R"({"stroke":{"color":"#22c55e","width":3.5,"points":[[0.25,0.5],[0.75,0.5]],
                                "keep":true}})")),
            json());
  ASSERT_EQ(overlay_log_->shown.size(), 1u);
  EXPECT_EQ(overlay_log_->shown[0].color, (StrokeColor{0x22, 0xc5, 0x5e}));
  EXPECT_EQ(overlay_log_->shown[0].points[1], (DesktopPoint{0.75, 0.5}));
  EXPECT_TRUE(overlay_log_->shown[0].keep);
  EXPECT_EQ(Ok("clear_annotations"), json());
  EXPECT_EQ(Ok("clear_annotations", json()), json());
  EXPECT_EQ(overlay_log_->clears, 2);
  EXPECT_TRUE(overlay_log_->shown.empty());

  overlay_log_->failure = OverlayError::Os("the X server connection was lost");
  EXPECT_EQ(error_of("show_annotation_stroke",
                     json::parse(R"({"stroke":{"color":"#22c55e","width":1,"points":[[0,0],[1,1]]}})")),
            "OS overlay API error: the X server connection was lost");
  EXPECT_EQ(error_of("clear_annotations"), "OS overlay API error: the X server connection was lost");
}

TEST_F(NativeCommandsTest, UndecodableEventIsRefusedBeforeTheGate) {
  // Control is off, yet the answer is about the event, not the permission.
  std::string error = error_of("inject_input", json::parse(R"({"event":{"kind":"scroll"}})"));
  EXPECT_EQ(error.rfind("invalid args `event` for command `inject_input`", 0), 0u);
}

TEST_F(NativeCommandsTest, InputIsGatedAndInjected) {
  json move = json::parse(R"({"event":{"kind":"mouse_move","x":1.5,"y":-0.2}})");
  EXPECT_EQ(error_of("inject_input", move), kDenied);
  Ok("set_session_permissions", json::parse(R"({"permissions":{"allow_control":true,"allow_clipboard":false,
                     "allow_file_transfer":false,"allow_audio":false}})"));
  EXPECT_EQ(Ok("inject_input", move), json());
  EXPECT_EQ(error_of("inject_input", json::parse(R"({"event":{"kind":"key","code":"keya","pressed":true}})")),
            "unknown or unmapped key code: keya");
  EXPECT_EQ(Ok("inject_input", json::parse(R"({"event":{"kind":"key","code":"??",
                              "virtual_key":91,"pressed":true}})")),
            json());
  EXPECT_EQ(*log_, (RecordingInputSink::Log{MouseRecord{65535, 0, 0, 0xC001}, KeyboardRecord{0x5B, 0, 0}}));
  Ok("clear_session_permissions");
  EXPECT_EQ(error_of("inject_input", move), kDenied);
}

TEST_F(NativeCommandsTest, ListDisplaysAnswersRecords) {
  json expected = json::parse(R"([
    {"index":0,"name":"\\\\.\\DISPLAY1","width":1920,"height":1080,"left":0,"top":0,"is_primary":true},
    {"index":1,"name":"\\\\.\\DISPLAY2","width":1280,"height":1024,"left":-1280,"top":0,"is_primary":false}
  ])");
  EXPECT_EQ(Ok("list_displays"), expected);
  EXPECT_EQ(Ok("list_displays", json()), expected);
}

TEST_F(NativeCommandsTest, ListDisplaysPassesTheCaptureErrorText) {
  commands_ = std::make_unique<NativeCommands>(services(CaptureError::Os("CreateDXGIFactory1: no driver")));
  EXPECT_EQ(error_of("list_displays"), "OS capture API error: CreateDXGIFactory1: no driver");
}

TEST_F(NativeCommandsTest, SendWolNullDestinationMeansTheDefault) {
  EXPECT_EQ(Ok("send_wol", json::parse(R"({"macAddress":"01:23:45:67:89:ab"})")), json());
  EXPECT_EQ(Ok("send_wol", json::parse(R"({"macAddress":"01:23:45:67:89:ab","broadcastAddr":null})")),
            json());
  EXPECT_EQ(Ok("send_wol", json::parse(R"({"macAddress":"01:23:45:67:89:ab",
                              "broadcastAddr":"192.168.1.255:9"})")),
            json());
  ASSERT_EQ(wol_calls_.size(), 3u);
  EXPECT_FALSE(wol_calls_[0].destination.has_value());
  EXPECT_FALSE(wol_calls_[1].destination.has_value());
  EXPECT_EQ(wol_calls_[2].destination, "192.168.1.255:9");
  EXPECT_EQ(error_of("send_wol", json::parse(R"({"macAddress":"01:23"})")),
            "invalid MAC address '01:23' (expected AA:BB:CC:DD:EE:FF or "
            "AA-BB-CC-DD-EE-FF)");
}

TEST_F(NativeCommandsTest, DeviceIdentityIsCreatedOnceAndReadBack) {
  json first = Ok("get_device_identity");
  EXPECT_TRUE(fs::exists(root_ / "data" / "identity.json"));
  EXPECT_EQ(Ok("get_device_identity"), first);
  for (const char* member :
       {"device_id", "key_id_hex", "public_fingerprint_hex", "created_at_ms", "dpapi_protected"}) {
    EXPECT_TRUE(first.contains(member)) << member;
  }
  EXPECT_EQ(first["dpapi_protected"], true);

  std::ofstream(root_ / "data" / "identity.json") << "{";
  EXPECT_EQ(error_of("get_device_identity").rfind("invalid identity JSON: ", 0), 0u);
}

// A backend that throws must neither escape the bridge nor leave the
// permission state usable, since its lock was held at the time.
class ThrowingSink : public InputSink {
 public:
  std::optional<InputError> send(const InputRecord&) override { throw std::logic_error("backend bug"); }
};

TEST(NativeCommandsFailure, ThrowingHandlerBecomesAnErrorAndBreaksTheState) {
  NativeServices services;
  services.input_sink = std::make_unique<ThrowingSink>();
  NativeCommands commands(std::move(services));
  ASSERT_TRUE(
      std::holds_alternative<json>(commands.invoke("set_session_permissions", json::parse(kAllowAll))));
  auto crashed =
      commands.invoke("inject_input", json::parse(R"({"event":{"kind":"mouse_move","x":0,"y":0}})"));
  ASSERT_TRUE(std::holds_alternative<CommandError>(crashed));
  EXPECT_EQ(std::get<CommandError>(crashed).message, "command inject_input failed unexpectedly: backend bug");
  for (const char* name : {"clear_session_permissions", "inject_input"}) {
    auto result = commands.invoke(name, json::parse(R"({"event":{"kind":"mouse_move","x":0,"y":0}})"));
    ASSERT_TRUE(std::holds_alternative<CommandError>(result)) << name;
    EXPECT_EQ(std::get<CommandError>(result).message, "failed to lock input injector state");
  }
}

TEST(NativeCommandsFailure, MissingBackendsAnswerWithErrorsNotCrashes) {
  NativeCommands commands{NativeServices{}};
  ASSERT_TRUE(
      std::holds_alternative<json>(commands.invoke("set_session_permissions", json::parse(kAllowAll))));
  auto injected = commands.invoke("inject_input",
                                  json::parse(R"({"event":{"kind":"mouse_wheel","delta_x":0,"delta_y":0}})"));
  ASSERT_TRUE(std::holds_alternative<CommandError>(injected));
  EXPECT_EQ(std::get<CommandError>(injected).message.rfind("input injection is unavailable on this OS: ", 0),
            0u);
  auto listed = commands.invoke("list_displays", json());
  ASSERT_TRUE(std::holds_alternative<CommandError>(listed));
  EXPECT_EQ(std::get<CommandError>(listed).message.rfind("platform capture is unavailable on this OS: ", 0),
            0u);
  auto shown =
      commands.invoke("show_annotation_stroke",
                      json::parse(R"({"stroke":{"color":"#22c55e","width":1,"points":[[0,0],[1,1]]}})"));
  ASSERT_TRUE(std::holds_alternative<CommandError>(shown));
  EXPECT_EQ(std::get<CommandError>(shown).message,
            "annotation overlay is unavailable on this OS: no overlay backend");
  EXPECT_TRUE(std::holds_alternative<json>(commands.invoke("clear_annotations", json())));
}

}  // namespace
}  // namespace mirrant
