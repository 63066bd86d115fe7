#pragma once

#include "input/input_sink.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace mirrant {

// Test backend: keeps every record it is given. The log is shared so a test
// can read it after handing the sink to an injector. `fail_at` makes the
// n-th call (counting from 0) fail the way a refused SendInput does.
class RecordingInputSink : public InputSink {
 public:
  using Log = std::vector<InputRecord>;

  explicit RecordingInputSink(std::shared_ptr<Log> log, std::optional<std::size_t> fail_at = std::nullopt)
      : log_(std::move(log)), fail_at_(fail_at) {}

  // What lock_state() reports; nothing by default, as a sink that cannot tell.
  void set_lock_state(std::optional<LockState> state) { lock_state_ = state; }
  std::optional<LockState> lock_state() override { return lock_state_; }

  std::optional<InputError> send(const InputRecord& record) override {
    std::size_t call = calls_++;
    if (fail_at_ && call == *fail_at_) {
      return InputError::Os("recording sink refused the record");
    }
    log_->push_back(record);
    return std::nullopt;
  }

 private:
  std::shared_ptr<Log> log_;
  std::optional<std::size_t> fail_at_;
  std::size_t calls_ = 0;
  std::optional<LockState> lock_state_;
};

}  // namespace mirrant
