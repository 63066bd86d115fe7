#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace mirrant {

// Stays the same for an installation as long as its file exists. Nothing in
// it is secret or encrypted, whatever `dpapi_protected` says.
struct DeviceIdentity {
  std::string device_id;
  std::string key_id_hex;
  std::string public_fingerprint_hex;
  std::uint64_t created_at_ms = 0;
  bool dpapi_protected = false;
  friend bool operator==(const DeviceIdentity&, const DeviceIdentity&) = default;
};

struct IdentityError {
  enum class Kind { kIo, kJson };
  Kind kind;
  std::string detail;

  static IdentityError Io(std::string message) { return {Kind::kIo, std::move(message)}; }
  static IdentityError Json(std::string message) { return {Kind::kJson, std::move(message)}; }

  // The text the page receives as the command's error string.
  std::string text() const;
};

using IdentityClock = std::function<std::chrono::system_clock::time_point()>;

// Reads the identity file, or generates a new identity and writes it when
// there is none. A file that exists but does not read back is reported and
// left untouched: replacing it would silently change the installation's
// identity.
std::variant<DeviceIdentity, IdentityError> load_or_create_identity(
    const std::filesystem::path& path, const IdentityClock& now = std::chrono::system_clock::now);

// "data/identity.json" under the working directory (relative when the
// working directory cannot be determined).
std::filesystem::path default_identity_path();

// Pretty-printed with two-space indentation, members in record order, no
// newline at the end.
std::string serialize_device_identity(const DeviceIdentity& identity);

// Errors name the line and column where reading stopped.
std::variant<DeviceIdentity, IdentityError> parse_device_identity(std::string_view text);

}  // namespace mirrant
