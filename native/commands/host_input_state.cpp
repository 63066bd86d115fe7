#include "commands/host_input_state.h"

namespace mirrant {

HostInputState::HostInputState(std::unique_ptr<InputSink> sink) : injector_(std::move(sink)) {
}

template <typename Body>
auto HostInputState::locked(Body body) -> std::optional<decltype(body())> {
  std::lock_guard lock(mutex_);
  if (broken_) return std::nullopt;
  try {
    return body();
  } catch (...) {
    broken_ = true;
    throw;
  }
}

std::optional<StateLockError> HostInputState::set(const SessionPermissions& permissions) {
  bool done = locked([&] {
                const bool granted = permissions.allow_control && !permissions_.allow_control;
                permissions_ = permissions;
                if (granted) injector_.prepare();
                return true;
              }).has_value();
  if (!done) return StateLockError{};
  return std::nullopt;
}

std::optional<StateLockError> HostInputState::clear() {
  return set(SessionPermissions{});
}

std::optional<GateError> HostInputState::inject(const InputEvent& event) {
  auto result = locked([&]() -> std::optional<InputError> {
    if (!permissions_.allow_control) return InputError::PermissionDenied();
    return injector_.inject(event);
  });
  if (!result) return StateLockError{};
  if (*result) return GateError{std::move(**result)};
  return std::nullopt;
}

std::variant<SessionPermissions, StateLockError> HostInputState::permissions() {
  auto copy = locked([&] { return permissions_; });
  if (!copy) return StateLockError{};
  return *copy;
}

}  // namespace mirrant
