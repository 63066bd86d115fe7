/*
 * Gives a platform without an input backend a sink that refuses every event.
 */
#include "input/input_sink.h"

namespace mirrant {

std::unique_ptr<InputSink> InputSink::create() {
  return std::make_unique<UnavailableInputSink>("no input backend was built for this platform");
}

}  // namespace mirrant
