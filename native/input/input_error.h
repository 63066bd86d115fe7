#pragma once

#include <string>

namespace mirrant {

// One failure of the permission gate or the injector. `detail` is the key
// code, the reason or the system message its kind carries.
struct InputError {
  enum class Kind { kPermissionDenied, kUnknownKey, kUnsupported, kOs };
  Kind kind;
  std::string detail;

  static InputError PermissionDenied() { return {Kind::kPermissionDenied, {}}; }
  static InputError UnknownKey(std::string code) { return {Kind::kUnknownKey, std::move(code)}; }
  static InputError Unsupported(std::string reason) { return {Kind::kUnsupported, std::move(reason)}; }
  static InputError Os(std::string message) { return {Kind::kOs, std::move(message)}; }

  // The text the page receives as the command's error string.
  std::string text() const;
};

}  // namespace mirrant
