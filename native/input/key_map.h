#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace mirrant {

// Maps a web keyboard `code` (the physical key, case-sensitive) to a Windows
// virtual-key code. Keys outside the table must arrive with `virtual_key`.
std::optional<std::uint16_t> map_key_code(std::string_view code);

// A key's position as a PC keyboard reports it (set 1). `extended` keys come
// with the E0 prefix: arrows, the navigation block, the right-hand Ctrl and
// Alt, keypad Enter and Divide, the Windows and menu keys, Num Lock.
struct ScanCode {
  std::uint16_t scan = 0;
  bool extended = false;
  friend bool operator==(const ScanCode&, const ScanCode&) = default;
};

// The scan code of the physical key a web keyboard `code` names, the same on
// every layout; nothing for codes outside the table.
std::optional<ScanCode> scan_code_for(std::string_view code);

}  // namespace mirrant
