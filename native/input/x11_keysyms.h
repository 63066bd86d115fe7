#pragma once

#include <cstdint>
#include <optional>

namespace mirrant {

// The X keysym that stands for a Windows virtual-key code; the X keyboard
// map then says which keycode produces it.
std::optional<unsigned long> keysym_for_virtual_key(std::uint16_t virtual_key);

}  // namespace mirrant
