#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace mirrant::testing {

// An Xvfb of the test's own, on a display number the server picks itself, so
// tests that move the pointer or change monitors never race each other.
class PrivateXServer {
 public:
  // Returns nothing when Xvfb is missing or does not come up in time.
  static std::optional<PrivateXServer> start(int width, int height);

  PrivateXServer(PrivateXServer&& other) noexcept;
  PrivateXServer& operator=(PrivateXServer&& other) noexcept;
  PrivateXServer(const PrivateXServer&) = delete;
  ~PrivateXServer();

  // ":N", ready for XOpenDisplay.
  const std::string& display_name() const { return display_name_; }

 private:
  PrivateXServer(pid_t pid, std::string display_name) : pid_(pid), display_name_(std::move(display_name)) {}

  pid_t pid_;
  std::string display_name_;
};

}  // namespace mirrant::testing
