// `mirrant` with a recording input sink, so the bridge benchmark measures
// page -> native -> page without moving the real pointer.
#include "commands/native_commands.h"
#include "host_entry.h"
#include "input/recording_input_sink.h"

#include <memory>

int main(int argc, char** argv) {
  mirrant::NativeServices services = mirrant::NativeServices::for_this_platform();
  services.input_sink =
      std::make_unique<mirrant::RecordingInputSink>(std::make_shared<mirrant::RecordingInputSink::Log>());
  return mirrant::host_main(argc, argv, std::make_unique<mirrant::NativeCommands>(std::move(services)));
}
