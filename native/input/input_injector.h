#pragma once

#include "input/input_error.h"
#include "input/input_event.h"
#include "input/input_record.h"
#include "input/input_sink.h"

#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace mirrant {

// The records one event becomes, in the order they must be sent, or the
// error that means nothing may be sent at all (an unmapped key).
// `host_locks` is the host's lock state, read only for a LockKeys event.
std::variant<std::vector<InputRecord>, InputError> build_input_records(
    const InputEvent& event, std::optional<LockState> host_locks = std::nullopt);

// Turns viewer events into operating-system input through its sink. Keeps no
// state between events: held keys and buttons are the viewer's business.
class InputInjector {
 public:
  explicit InputInjector(std::unique_ptr<InputSink> sink);

  // Sends the event's records one by one and stops at the first failure.
  std::optional<InputError> inject(const InputEvent& event);

  // See InputSink::prepare.
  void prepare() {
    if (sink_) sink_->prepare();
  }

 private:
  std::unique_ptr<InputSink> sink_;
};

}  // namespace mirrant
