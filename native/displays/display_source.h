#pragma once

#include "displays/display_info.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace mirrant {

// An output's desktop rectangle exactly as the system reports it; it may be
// empty or even inverted for outputs that are not attached to the desktop.
struct OutputRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

struct OutputDescription {
  std::string name;  // UTF-8
  OutputRect rect;
};

// What one graphics adapter reports, output by output; an empty optional is
// an output whose description could not be read.
using AdapterOutputs = std::vector<std::optional<OutputDescription>>;

// The system's view of its adapters and outputs, in enumeration order.
class DisplaySource {
 public:
  virtual ~DisplaySource() = default;

  // DXGI on Windows, XRandR monitors on X11, otherwise a source that reports
  // `Unsupported`.
  static std::unique_ptr<DisplaySource> create();

  virtual std::variant<std::vector<AdapterOutputs>, CaptureError> adapters() = 0;
};

// Turns what the source reports into the listed records: one running index
// over all adapters, unreadable outputs skipped, negative sizes clamped.
std::variant<std::vector<DisplayInfo>, CaptureError> enumerate_displays(DisplaySource& source);

// Device names come as fixed arrays of UTF-16 units: up to the first NUL (or
// all of them), unpaired surrogates become U+FFFD.
std::string device_name_to_utf8(const char16_t* units, std::size_t count);

}  // namespace mirrant
