#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace mirrant {

// Maps a web keyboard `code` (the physical key, case-sensitive) to a Windows
// virtual-key code. Keys outside the table must arrive with `virtual_key`.
std::optional<std::uint16_t> map_key_code(std::string_view code);

}  // namespace mirrant
