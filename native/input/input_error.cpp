#include "input/input_error.h"

namespace mirrant {

std::string InputError::text() const {
  switch (kind) {
    case Kind::kPermissionDenied:
      return "remote control permission is not granted for this session";
    case Kind::kUnknownKey:
      return "unknown or unmapped key code: " + detail;
    case Kind::kUnsupported:
      return "input injection is unavailable on this OS: " + detail;
    case Kind::kOs:
      return "OS input API error: " + detail;
  }
  return "OS input API error: " + detail;
}

}  // namespace mirrant
