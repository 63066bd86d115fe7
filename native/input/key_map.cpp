/*
 * Translates web keyboard `code` names in two independent ways: to a Windows virtual key, and to a
 * set 1 scan code with its extended flag. The virtual-key lookup computes letters, digits and F1
 * to F12 from the name itself and searches a table for the rest, while the scan-code lookup is a
 * plain table search. Names must match exactly, including case, and an unknown name gives an empty
 * result. The tables are compile-time constants, so the lookups share no mutable state and can run
 * on any thread.
 */
#include "input/key_map.h"

#include <array>
#include <utility>

namespace mirrant {
namespace {

// Keys whose virtual key cannot be computed from the name. The declared size must equal the number
// of rows: a larger one would leave value-initialised pairs with empty names, and an empty `code`
// would then match them. Enter and NumpadEnter share 0x0D, so just their scan codes tell them
// apart.
constexpr std::array<std::pair<std::string_view, std::uint16_t>, 36> kNamedKeys{{
    {"Enter", 0x0D},        {"NumpadEnter", 0x0D}, {"Tab", 0x09},          {"Space", 0x20},
    {"Backspace", 0x08},    {"Escape", 0x1B},      {"CapsLock", 0x14},     {"Insert", 0x2D},
    {"Delete", 0x2E},       {"Home", 0x24},        {"End", 0x23},          {"PageUp", 0x21},
    {"PageDown", 0x22},     {"ArrowLeft", 0x25},   {"ArrowUp", 0x26},      {"ArrowRight", 0x27},
    {"ArrowDown", 0x28},    {"ShiftLeft", 0xA0},   {"ShiftRight", 0xA1},   {"ControlLeft", 0xA2},
    {"ControlRight", 0xA3}, {"AltLeft", 0xA4},     {"AltRight", 0xA5},     {"MetaLeft", 0x5B},
    {"MetaRight", 0x5C},    {"Semicolon", 0xBA},   {"Equal", 0xBB},        {"Comma", 0xBC},
    {"Minus", 0xBD},        {"Period", 0xBE},      {"Slash", 0xBF},        {"Backquote", 0xC0},
    {"BracketLeft", 0xDB},  {"Backslash", 0xDC},   {"BracketRight", 0xDD}, {"Quote", 0xDE},
}};

// F1 to F12 are consecutive from here, so F12 is 0x70 + 11 = 0x7B.
constexpr std::uint16_t kVkF1 = 0x70;

// "KeyA".."KeyZ" and "Digit0".."Digit9": the virtual key is the ASCII value of
// the single trailing character, which must be upper case for letters.
std::optional<std::uint16_t> map_prefixed(std::string_view code, std::string_view prefix, char first,
                                          char last) {
  // The exact length leaves one character after the prefix, so "Key" and "KeyAA" both fail and
  // `code.back()` below has a character to read.
  if (code.size() != prefix.size() + 1 || !code.starts_with(prefix)) {
    return std::nullopt;
  }
  char tail = code.back();
  // The range turns away "Keya" and "Key1". A byte above 0x7F fails too, whether char is signed
  // (below `first`) or unsigned (above `last`).
  if (tail < first || tail > last) return std::nullopt;
  return static_cast<std::uint16_t>(tail);
}

// Accepts "F" followed by one or two digits that form 1 to 12. F13 to F24 give nothing here,
// although kScanCodes has places for them.
std::optional<std::uint16_t> map_function_key(std::string_view code) {
  if (code.size() < 2 || code.size() > 3 || code.front() != 'F') {
    return std::nullopt;
  }
  // Digits accumulate from the left: "F12" gives 1, then 1 * 10 + 2 = 12. The length check above
  // limits the number to 99, so it cannot overflow.
  int number = 0;
  for (char digit : code.substr(1)) {
    if (digit < '0' || digit > '9') return std::nullopt;
    number = number * 10 + (digit - '0');
  }
  // "F01" is not a key name; only canonical spellings map.
  if (code[1] == '0' || number < 1 || number > 12) return std::nullopt;
  return static_cast<std::uint16_t>(kVkF1 + number - 1);
}

// A bit just above the 8-bit scan code, so one 16-bit table value holds both the code and the
// extended flag.
constexpr std::uint16_t kE0 = 0x100;

// Positions, not meanings: "KeyQ" is the key left of "KeyW" whatever it
// prints. kE0 marks the extended keys.
constexpr std::array<std::pair<std::string_view, std::uint16_t>, 145> kScanCodes{{
    {"Escape", 0x01},
    {"Digit1", 0x02},
    {"Digit2", 0x03},
    {"Digit3", 0x04},
    {"Digit4", 0x05},
    {"Digit5", 0x06},
    {"Digit6", 0x07},
    {"Digit7", 0x08},
    {"Digit8", 0x09},
    {"Digit9", 0x0A},
    {"Digit0", 0x0B},
    {"Minus", 0x0C},
    {"Equal", 0x0D},
    {"Backspace", 0x0E},
    {"Tab", 0x0F},
    {"KeyQ", 0x10},
    {"KeyW", 0x11},
    {"KeyE", 0x12},
    {"KeyR", 0x13},
    {"KeyT", 0x14},
    {"KeyY", 0x15},
    {"KeyU", 0x16},
    {"KeyI", 0x17},
    {"KeyO", 0x18},
    {"KeyP", 0x19},
    {"BracketLeft", 0x1A},
    {"BracketRight", 0x1B},
    {"Enter", 0x1C},
    {"ControlLeft", 0x1D},
    {"KeyA", 0x1E},
    {"KeyS", 0x1F},
    {"KeyD", 0x20},
    {"KeyF", 0x21},
    {"KeyG", 0x22},
    {"KeyH", 0x23},
    {"KeyJ", 0x24},
    {"KeyK", 0x25},
    {"KeyL", 0x26},
    {"Semicolon", 0x27},
    {"Quote", 0x28},
    {"Backquote", 0x29},
    {"ShiftLeft", 0x2A},
    {"Backslash", 0x2B},
    {"KeyZ", 0x2C},
    {"KeyX", 0x2D},
    {"KeyC", 0x2E},
    {"KeyV", 0x2F},
    {"KeyB", 0x30},
    {"KeyN", 0x31},
    {"KeyM", 0x32},
    {"Comma", 0x33},
    {"Period", 0x34},
    {"Slash", 0x35},
    {"ShiftRight", 0x36},
    {"NumpadMultiply", 0x37},
    {"AltLeft", 0x38},
    {"Space", 0x39},
    {"CapsLock", 0x3A},
    {"F1", 0x3B},
    {"F2", 0x3C},
    {"F3", 0x3D},
    {"F4", 0x3E},
    {"F5", 0x3F},
    {"F6", 0x40},
    {"F7", 0x41},
    {"F8", 0x42},
    {"F9", 0x43},
    {"F10", 0x44},
    {"Pause", 0x45},
    {"ScrollLock", 0x46},
    {"Numpad7", 0x47},
    {"Numpad8", 0x48},
    {"Numpad9", 0x49},
    {"NumpadSubtract", 0x4A},
    {"Numpad4", 0x4B},
    {"Numpad5", 0x4C},
    {"Numpad6", 0x4D},
    {"NumpadAdd", 0x4E},
    {"Numpad1", 0x4F},
    {"Numpad2", 0x50},
    {"Numpad3", 0x51},
    {"Numpad0", 0x52},
    {"NumpadDecimal", 0x53},
    {"IntlBackslash", 0x56},
    {"F11", 0x57},
    {"F12", 0x58},
    {"NumpadEqual", 0x59},
    {"F13", 0x64},
    {"F14", 0x65},
    {"F15", 0x66},
    {"F16", 0x67},
    {"F17", 0x68},
    {"F18", 0x69},
    {"F19", 0x6A},
    {"F20", 0x6B},
    {"F21", 0x6C},
    {"F22", 0x6D},
    {"F23", 0x6E},
    {"KanaMode", 0x70},
    {"IntlRo", 0x73},
    {"F24", 0x76},
    {"Convert", 0x79},
    {"NonConvert", 0x7B},
    {"IntlYen", 0x7D},
    {"NumpadComma", 0x7E},
    {"MediaTrackPrevious", kE0 | 0x10},
    {"MediaTrackNext", kE0 | 0x19},
    {"NumpadEnter", kE0 | 0x1C},
    {"ControlRight", kE0 | 0x1D},
    {"AudioVolumeMute", kE0 | 0x20},
    {"LaunchApp2", kE0 | 0x21},
    {"MediaPlayPause", kE0 | 0x22},
    {"MediaStop", kE0 | 0x24},
    {"AudioVolumeDown", kE0 | 0x2E},
    {"AudioVolumeUp", kE0 | 0x30},
    {"BrowserHome", kE0 | 0x32},
    {"NumpadDivide", kE0 | 0x35},
    {"PrintScreen", kE0 | 0x37},
    {"AltRight", kE0 | 0x38},
    {"NumLock", kE0 | 0x45},
    {"Home", kE0 | 0x47},
    {"ArrowUp", kE0 | 0x48},
    {"PageUp", kE0 | 0x49},
    {"ArrowLeft", kE0 | 0x4B},
    {"ArrowRight", kE0 | 0x4D},
    {"End", kE0 | 0x4F},
    {"ArrowDown", kE0 | 0x50},
    {"PageDown", kE0 | 0x51},
    {"Insert", kE0 | 0x52},
    {"Delete", kE0 | 0x53},
    {"MetaLeft", kE0 | 0x5B},
    {"MetaRight", kE0 | 0x5C},
    {"ContextMenu", kE0 | 0x5D},
    {"Power", kE0 | 0x5E},
    {"Sleep", kE0 | 0x5F},
    {"WakeUp", kE0 | 0x63},
    {"BrowserSearch", kE0 | 0x65},
    {"BrowserFavorites", kE0 | 0x66},
    {"BrowserRefresh", kE0 | 0x67},
    {"BrowserStop", kE0 | 0x68},
    {"BrowserForward", kE0 | 0x69},
    {"BrowserBack", kE0 | 0x6A},
    {"LaunchApp1", kE0 | 0x6B},
    {"LaunchMail", kE0 | 0x6C},
    {"MediaSelect", kE0 | 0x6D},
}};

}  // namespace

// Splits the table value into its two parts. ArrowUp is stored as 0x148 and returns scan 0x48 with
// `extended` set, while Numpad8 is stored as 0x48 and returns the same scan without it. A caller
// that drops `extended` would confuse the two keys.
std::optional<ScanCode> scan_code_for(std::string_view code) {
  for (const auto& [name, scan] : kScanCodes) {
    if (name == code) return ScanCode{static_cast<std::uint16_t>(scan & 0xFF), (scan & kE0) != 0};
  }
  return std::nullopt;
}

// The three computed families and the table have no name in common, so the order of the attempts
// does not change the result. A new table row must keep it that way, since a computed match would
// hide it.
std::optional<std::uint16_t> map_key_code(std::string_view code) {
  if (auto letter = map_prefixed(code, "Key", 'A', 'Z')) return letter;
  if (auto digit = map_prefixed(code, "Digit", '0', '9')) return digit;
  if (auto function = map_function_key(code)) return function;
  for (const auto& [name, virtual_key] : kNamedKeys) {
    if (name == code) return virtual_key;
  }
  return std::nullopt;
}

}  // namespace mirrant
