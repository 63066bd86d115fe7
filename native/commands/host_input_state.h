#pragma once

#include "commands/session_permissions.h"
#include "input/input_error.h"
#include "input/input_event.h"
#include "input/input_injector.h"

#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace mirrant {

// The state is unusable for the rest of the process: a holder of the lock
// failed abnormally, so the flags may be half-written.
struct StateLockError {
  std::string text() const { return "failed to lock input injector state"; }
};

using GateError = std::variant<StateLockError, InputError>;

// The host's own copy of the session permissions, and the injector that may
// only run while it allows control. One mutex orders every read and write of
// the flags and keeps the records of one event together.
class HostInputState {
 public:
  explicit HostInputState(std::unique_ptr<InputSink> sink);

  // Replaces all four flags with the record as given.
  std::optional<StateLockError> set(const SessionPermissions& permissions);
  std::optional<StateLockError> clear();
  // Refuses with `PermissionDenied` unless control is allowed; injects under
  // the lock otherwise.
  std::optional<GateError> inject(const InputEvent& event);

  std::variant<SessionPermissions, StateLockError> permissions();

 private:
  // Runs `body` under the lock. An exception escaping it marks the state
  // broken (and still propagates); ordinary error values do not.
  template <typename Body>
  auto locked(Body body) -> std::optional<decltype(body())>;

  std::mutex mutex_;
  bool broken_ = false;
  SessionPermissions permissions_;
  InputInjector injector_;
};

}  // namespace mirrant
