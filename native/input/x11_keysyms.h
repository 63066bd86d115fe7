#pragma once

#include <cstdint>
#include <optional>

namespace mirrant {

// The X keysym that stands for a Windows virtual-key code; the X keyboard
// map then says which keycode produces it.
std::optional<unsigned long> keysym_for_virtual_key(std::uint16_t virtual_key);

// The Linux input (evdev) code of the key at a PC scan code's place.
std::optional<unsigned> evdev_code_for_scan(std::uint16_t scan, bool extended);

// The XKB keycode of the key at a PC scan code's place: the Linux input
// (evdev) code plus 8, as every evdev-based keymap numbers its keys.
std::optional<unsigned> xkb_keycode_for_scan(std::uint16_t scan, bool extended);

}  // namespace mirrant
