#pragma once

#include "input/input_error.h"
#include "input/input_record.h"

#include <memory>
#include <optional>
#include <string>

namespace mirrant {

struct LockState {
  bool caps_lock = false;
  bool num_lock = false;
  friend bool operator==(const LockState&, const LockState&) = default;
};

// Delivers one input record to the operating system. One record per call so
// a failure is attributed to exactly one record.
class InputSink {
 public:
  virtual ~InputSink() = default;

  // The platform backend: SendInput on Windows, XTest on X11, otherwise a
  // sink that refuses every event.
  static std::unique_ptr<InputSink> create();

  // Set when this sink cannot inject at all; the injector then fails every
  // event with `Unsupported` before building any record.
  virtual std::optional<std::string> unavailable_reason() const { return std::nullopt; }

  // The host's own Caps Lock and Num Lock, so the injector can bring them to
  // the viewer's; nothing when this sink cannot tell.
  virtual std::optional<LockState> lock_state() { return std::nullopt; }

  // A viewer has just been given control. A sink that must ask the system
  // (and so the host user) before it may inject does so now, without
  // waiting for the answer.
  virtual void prepare() {}

  // Returns an error (normally `Os`) when the system did not take the record.
  virtual std::optional<InputError> send(const InputRecord& record) = 0;
};

// For platforms or sessions without an input API (no X display, Wayland).
class UnavailableInputSink : public InputSink {
 public:
  explicit UnavailableInputSink(std::string reason) : reason_(std::move(reason)) {}
  std::optional<std::string> unavailable_reason() const override { return reason_; }
  std::optional<InputError> send(const InputRecord&) override { return InputError::Unsupported(reason_); }

 private:
  std::string reason_;
};

}  // namespace mirrant
