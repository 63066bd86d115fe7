#include "input/x11_keysyms.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <array>
#include <utility>

namespace mirrant {
namespace {

constexpr std::array<std::pair<std::uint16_t, unsigned long>, 62> kNamedKeys{{
    {0x08, XK_BackSpace},
    {0x09, XK_Tab},
    {0x0C, XK_Clear},
    {0x0D, XK_Return},
    {0x10, XK_Shift_L},
    {0x11, XK_Control_L},
    {0x12, XK_Alt_L},
    {0x13, XK_Pause},
    {0x14, XK_Caps_Lock},
    {0x1B, XK_Escape},
    {0x20, XK_space},
    {0x21, XK_Prior},
    {0x22, XK_Next},
    {0x23, XK_End},
    {0x24, XK_Home},
    {0x25, XK_Left},
    {0x26, XK_Up},
    {0x27, XK_Right},
    {0x28, XK_Down},
    {0x2C, XK_Print},
    {0x2D, XK_Insert},
    {0x2E, XK_Delete},
    {0x2F, XK_Help},
    {0x5B, XK_Super_L},
    {0x5C, XK_Super_R},
    {0x5D, XK_Menu},
    {0x6A, XK_KP_Multiply},
    {0x6B, XK_KP_Add},
    {0x6C, XK_KP_Separator},
    {0x6D, XK_KP_Subtract},
    {0x6E, XK_KP_Decimal},
    {0x6F, XK_KP_Divide},
    {0x90, XK_Num_Lock},
    {0x91, XK_Scroll_Lock},
    {0xA0, XK_Shift_L},
    {0xA1, XK_Shift_R},
    {0xA2, XK_Control_L},
    {0xA3, XK_Control_R},
    {0xA4, XK_Alt_L},
    {0xA5, XK_Alt_R},
    {0xAD, XF86XK_AudioMute},
    {0xAE, XF86XK_AudioLowerVolume},
    {0xAF, XF86XK_AudioRaiseVolume},
    {0xB0, XF86XK_AudioNext},
    {0xB1, XF86XK_AudioPrev},
    {0xB2, XF86XK_AudioStop},
    {0xB3, XF86XK_AudioPlay},
    {0xA6, XF86XK_Back},
    {0xA7, XF86XK_Forward},
    {0xA8, XF86XK_Refresh},
    {0xAC, XF86XK_HomePage},
    {0xBA, XK_semicolon},
    {0xBB, XK_equal},
    {0xBC, XK_comma},
    {0xBD, XK_minus},
    {0xBE, XK_period},
    {0xBF, XK_slash},
    {0xC0, XK_grave},
    {0xDB, XK_bracketleft},
    {0xDC, XK_backslash},
    {0xDD, XK_bracketright},
    {0xDE, XK_apostrophe},
}};

constexpr std::uint16_t kVkNumpad0 = 0x60;
constexpr std::uint16_t kVkNumpad9 = 0x69;
constexpr std::uint16_t kVkF1 = 0x70;
constexpr std::uint16_t kVkF24 = 0x87;
// The extra key between left Shift and Z on ISO keyboards.
constexpr std::uint16_t kVkOem102 = 0xE2;

// Below 0x59 the evdev codes are the set 1 scan codes themselves, except
// 0x45, which is Pause there and Num Lock only with the E0 prefix.
constexpr std::uint16_t kLastPlainScan = 0x58;
constexpr std::uint16_t kScanPause = 0x45;
constexpr unsigned kEvdevPause = 119;
constexpr unsigned kEvdevToXkb = 8;

constexpr std::array<std::pair<std::uint16_t, unsigned>, 19> kPlainHighScans{{
    {0x59, 117},  // NumpadEqual
    {0x64, 183},  // F13 .. F23
    {0x65, 184}, {0x66, 185}, {0x67, 186}, {0x68, 187}, {0x69, 188}, {0x6A, 189},
    {0x6B, 190}, {0x6C, 191}, {0x6D, 192}, {0x6E, 193}, {0x70, 93},  // KanaMode
    {0x73, 89},                                                      // IntlRo
    {0x76, 194},                                                     // F24
    {0x79, 92},                                                      // Convert
    {0x7B, 94},                                                      // NonConvert
    {0x7D, 124},                                                     // IntlYen
    {0x7E, 121},                                                     // NumpadComma
}};

constexpr std::array<std::pair<std::uint16_t, unsigned>, 40> kExtendedScans{{
    {0x10, 165},  // MediaTrackPrevious
    {0x19, 163},  // MediaTrackNext
    {0x1C, 96},   // NumpadEnter
    {0x1D, 97},   // ControlRight
    {0x20, 113},  // AudioVolumeMute
    {0x21, 140},  // LaunchApp2 (calculator)
    {0x22, 164},  // MediaPlayPause
    {0x24, 166},  // MediaStop
    {0x2E, 114},  // AudioVolumeDown
    {0x30, 115},  // AudioVolumeUp
    {0x32, 172},  // BrowserHome
    {0x35, 98},   // NumpadDivide
    {0x37, 99},   // PrintScreen
    {0x38, 100},  // AltRight
    {0x45, 69},   // NumLock
    {0x47, 102},  // Home
    {0x48, 103},  // ArrowUp
    {0x49, 104},  // PageUp
    {0x4B, 105},  // ArrowLeft
    {0x4D, 106},  // ArrowRight
    {0x4F, 107},  // End
    {0x50, 108},  // ArrowDown
    {0x51, 109},  // PageDown
    {0x52, 110},  // Insert
    {0x53, 111},  // Delete
    {0x5B, 125},  // MetaLeft
    {0x5C, 126},  // MetaRight
    {0x5D, 127},  // ContextMenu
    {0x5E, 116},  // Power
    {0x5F, 142},  // Sleep
    {0x63, 143},  // WakeUp
    {0x65, 217},  // BrowserSearch
    {0x66, 156},  // BrowserFavorites
    {0x67, 173},  // BrowserRefresh
    {0x68, 128},  // BrowserStop
    {0x69, 159},  // BrowserForward
    {0x6A, 158},  // BrowserBack
    {0x6B, 144},  // LaunchApp1 (file manager)
    {0x6C, 155},  // LaunchMail
    {0x6D, 226},  // MediaSelect
}};

}  // namespace

std::optional<unsigned> evdev_code_for_scan(std::uint16_t scan, bool extended) {
  if (!extended) {
    if (scan == kScanPause) return kEvdevPause;
    if (scan >= 0x01 && scan <= kLastPlainScan) return scan;
    for (const auto& [code, evdev] : kPlainHighScans) {
      if (code == scan) return evdev;
    }
    return std::nullopt;
  }
  for (const auto& [code, evdev] : kExtendedScans) {
    if (code == scan) return evdev;
  }
  return std::nullopt;
}

std::optional<unsigned> xkb_keycode_for_scan(std::uint16_t scan, bool extended) {
  auto evdev = evdev_code_for_scan(scan, extended);
  if (!evdev) return std::nullopt;
  return *evdev + kEvdevToXkb;
}

std::optional<unsigned long> keysym_for_virtual_key(std::uint16_t virtual_key) {
  if (virtual_key >= 'A' && virtual_key <= 'Z') {
    return XK_a + (virtual_key - 'A');
  }
  if (virtual_key >= '0' && virtual_key <= '9') {
    return XK_0 + (virtual_key - '0');
  }
  if (virtual_key >= kVkNumpad0 && virtual_key <= kVkNumpad9) {
    return XK_KP_0 + (virtual_key - kVkNumpad0);
  }
  if (virtual_key >= kVkF1 && virtual_key <= kVkF24) {
    return XK_F1 + (virtual_key - kVkF1);
  }
  if (virtual_key == kVkOem102) return XK_less;
  for (const auto& [code, keysym] : kNamedKeys) {
    if (code == virtual_key) return keysym;
  }
  return std::nullopt;
}

}  // namespace mirrant
