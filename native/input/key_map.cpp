#include "input/key_map.h"

#include <array>
#include <utility>

namespace mirrant {
namespace {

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

constexpr std::uint16_t kVkF1 = 0x70;

// "KeyA".."KeyZ" and "Digit0".."Digit9": the virtual key is the ASCII value of
// the single trailing character, which must be upper case for letters.
std::optional<std::uint16_t> map_prefixed(std::string_view code, std::string_view prefix, char first,
                                          char last) {
  if (code.size() != prefix.size() + 1 || !code.starts_with(prefix)) {
    return std::nullopt;
  }
  char tail = code.back();
  if (tail < first || tail > last) return std::nullopt;
  return static_cast<std::uint16_t>(tail);
}

std::optional<std::uint16_t> map_function_key(std::string_view code) {
  if (code.size() < 2 || code.size() > 3 || code.front() != 'F') {
    return std::nullopt;
  }
  int number = 0;
  for (char digit : code.substr(1)) {
    if (digit < '0' || digit > '9') return std::nullopt;
    number = number * 10 + (digit - '0');
  }
  // "F01" is not a key name; only canonical spellings map.
  if (code[1] == '0' || number < 1 || number > 12) return std::nullopt;
  return static_cast<std::uint16_t>(kVkF1 + number - 1);
}

}  // namespace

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
