// Prints what one command costs on this machine: the router over a recording
// sink (decoding and record building only) beside the router over XTest on a
// private Xvfb (each record confirmed by a round trip), display listing, and
// a wheel event of one detent beside one of INT32_MAX units (cut to 100).
#include "commands/native_commands.h"
#include "displays/x11_display_source.h"
#include "input/recording_input_sink.h"
#include "input/testing/private_x_server.h"
#include "input/x11_input_sink.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <thread>

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kEvents = 20000;
constexpr int kListings = 2000;
constexpr int kWheelEvents = 200;

const json kAllowControl = json::parse(
    R"({"permissions":{"allow_control":true,"allow_clipboard":false,
        "allow_file_transfer":false,"allow_audio":false}})");

double microseconds_per(Clock::duration total, int count) {
  return std::chrono::duration<double, std::micro>(total).count() / count;
}

double inject_moves(mirrant::CommandBridge& commands) {
  commands.invoke("set_session_permissions", kAllowControl);
  auto start = Clock::now();
  for (int i = 0; i < kEvents; ++i) {
    json args = {{"event", {{"kind", "mouse_move"}, {"x", (i % 1000) / 1000.0}, {"y", 0.5}}}};
    commands.invoke("inject_input", args);
  }
  return microseconds_per(Clock::now() - start, kEvents);
}

// One wheel event of `delta_y` units each time, alternating in sign so
// nothing carries over between events.
double inject_wheels(mirrant::CommandBridge& commands, std::int64_t delta_y, int count) {
  commands.invoke("set_session_permissions", kAllowControl);
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    const std::int64_t signed_delta = i % 2 == 0 ? delta_y : -delta_y;
    json args = {{"event", {{"kind", "mouse_wheel"}, {"delta_x", 0}, {"delta_y", signed_delta}}}};
    commands.invoke("inject_input", args);
  }
  return microseconds_per(Clock::now() - start, count);
}

double list_displays(mirrant::CommandBridge& commands) {
  auto start = Clock::now();
  for (int i = 0; i < kListings; ++i) commands.invoke("list_displays", json());
  return microseconds_per(Clock::now() - start, kListings);
}

}  // namespace

int main() {
  std::printf("cores: %u\n", std::thread::hardware_concurrency());

  mirrant::NativeServices recording;
  recording.input_sink =
      std::make_unique<mirrant::RecordingInputSink>(std::make_shared<mirrant::RecordingInputSink::Log>());
  mirrant::NativeCommands in_memory(std::move(recording));
  double memory_us = inject_moves(in_memory);

  auto server = mirrant::testing::PrivateXServer::start(1920, 1080);
  if (!server) {
    std::printf("inject_input mouse_move  recording sink %8.2f us/event\n", memory_us);
    std::printf("Xvfb unavailable: no X11 figures\n");
    return 0;
  }
  mirrant::NativeServices x11;
  x11.input_sink = mirrant::create_x11_input_sink(server->display_name().c_str());
  x11.display_source = mirrant::create_x11_display_source(server->display_name());
  mirrant::NativeCommands on_x(std::move(x11));
  double xtest_us = inject_moves(on_x);
  double list_us = list_displays(on_x);
  double notch_us = inject_wheels(on_x, 120, kWheelEvents);
  double huge_us = inject_wheels(on_x, std::numeric_limits<std::int32_t>::max(), kWheelEvents);

  std::printf("%-26s %16s %16s\n", "", "recording sink", "XTest (Xvfb)");
  std::printf("%-26s %13.2f us %13.2f us\n", "inject_input mouse_move", memory_us, xtest_us);
  std::printf("%-26s %16s %13.2f us\n", "list_displays (XRandR)", "-", list_us);
  std::printf("%-26s %16s %13.2f us\n", "mouse_wheel 1 detent", "-", notch_us);
  std::printf("%-26s %16s %13.2f us\n", "mouse_wheel INT32_MAX", "-", huge_us);
  return 0;
}
