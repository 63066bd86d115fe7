#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace mirrant {

// One display output in virtual-desktop pixels.
struct DisplayInfo {
  std::uint32_t index = 0;
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t left = 0;
  std::int32_t top = 0;
  bool is_primary = false;
  friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

struct CaptureError {
  enum class Kind { kOs, kUnsupported };
  Kind kind;
  std::string detail;

  static CaptureError Os(std::string message) { return {Kind::kOs, std::move(message)}; }
  static CaptureError Unsupported(std::string reason) { return {Kind::kUnsupported, std::move(reason)}; }

  // The text the page receives as the command's error string.
  std::string text() const {
    if (kind == Kind::kOs) return "OS capture API error: " + detail;
    return "platform capture is unavailable on this OS: " + detail;
  }
};

}  // namespace mirrant
