/*
 * Checks both key lookups against their accepted names and against near misses. The virtual-key
 * tests compare exact values, list spellings that must fail, and count the hits over a large set
 * of candidates, so a row added by accident among those candidates shows up. The scan-code test
 * looks instead at uniqueness: no two listed keys may land on the same combination of scan code
 * and extended flag.
 */
#include "input/key_map.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>
#include <string>

namespace mirrant {
namespace {

// Letters and digits are compared with their own character value and function keys with 0x70 + n -
// 1, so F12 must give 0x7B. The last check states KeyQ as a literal, independent of the loop's
// arithmetic.
TEST(MapKeyCode, LettersDigitsAndFunctionKeysUseTheirRanges) {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    EXPECT_EQ(map_key_code(std::string("Key") + letter), letter);
  }
  for (char digit = '0'; digit <= '9'; ++digit) {
    EXPECT_EQ(map_key_code(std::string("Digit") + digit), digit);
  }
  for (int n = 1; n <= 12; ++n) {
    EXPECT_EQ(map_key_code("F" + std::to_string(n)), 0x70 + n - 1) << n;
  }
  EXPECT_EQ(map_key_code("KeyQ"), 0x51);
}

// Repeats the whole named-key table as literals, so a changed value in the table fails here until
// both are edited.
TEST(MapKeyCode, NamedKeys) {
  const std::pair<const char*, std::uint16_t> cases[] = {
      {"Enter", 0x0D},        {"NumpadEnter", 0x0D}, {"Tab", 0x09},          {"Space", 0x20},
      {"Backspace", 0x08},    {"Escape", 0x1B},      {"CapsLock", 0x14},     {"Insert", 0x2D},
      {"Delete", 0x2E},       {"Home", 0x24},        {"End", 0x23},          {"PageUp", 0x21},
      {"PageDown", 0x22},     {"ArrowLeft", 0x25},   {"ArrowUp", 0x26},      {"ArrowRight", 0x27},
      {"ArrowDown", 0x28},    {"ShiftLeft", 0xA0},   {"ShiftRight", 0xA1},   {"ControlLeft", 0xA2},
      {"ControlRight", 0xA3}, {"AltLeft", 0xA4},     {"AltRight", 0xA5},     {"MetaLeft", 0x5B},
      {"MetaRight", 0x5C},    {"Semicolon", 0xBA},   {"Equal", 0xBB},        {"Comma", 0xBC},
      {"Minus", 0xBD},        {"Period", 0xBE},      {"Slash", 0xBF},        {"Backquote", 0xC0},
      {"BracketLeft", 0xDB},  {"Backslash", 0xDC},   {"BracketRight", 0xDD}, {"Quote", 0xDE},
  };
  for (const auto& [code, virtual_key] : cases) {
    EXPECT_EQ(map_key_code(code), virtual_key) << code;
  }
}

// Each miss sits close to a rule: wrong case, a missing or extra trailing character, a letter
// where a digit belongs, F numbers outside 1 to 12 or with a leading zero, and stray spaces.
// Several, such as NumLock and F13, do have a scan code, which shows that the two lookups cover
// different sets.
TEST(MapKeyCode, EverythingElseMapsToNothing) {
  const char* misses[] = {
      "",
      "Key",
      "Digit",
      "Keya",
      "keyA",
      "KeyAA",
      "Key1",
      "DigitA",
      "Digit10",
      "F0",
      "F01",
      "F13",
      "F24",
      "f1",
      "F",
      "enter",
      "ENTER",
      "Enter ",
      " Enter",
      "Numpad0",
      "NumpadAdd",
      "NumpadDecimal",
      "PrintScreen",
      "ScrollLock",
      "Pause",
      "NumLock",
      "ContextMenu",
      "IntlBackslash",
      "AudioVolumeMute",
      "BrowserBack",
      "OSLeft",
      "Key\xC3\x84",
  };
  for (const char* code : misses) {
    EXPECT_FALSE(map_key_code(code).has_value()) << '"' << code << '"';
  }
}

// The expected total is 26 letters + 10 digits + 12 function keys + 36 named keys = 84.
TEST(MapKeyCode, ExactlyEightyFourCodesMap) {
  // Candidate spellings around every table entry; only the exact ones hit.
  std::set<std::string> hits;
  // Tries every byte value as the last character, including zero, which the explicit-length string
  // constructor preserves. "F" plus a byte finds F1 to F9, "F1" plus a byte finds F10 to F12, and
  // "F2" plus a byte must find nothing.
  for (int c = 0; c < 256; ++c) {
    for (const char* prefix : {"Key", "Digit", "F", "F1", "F2"}) {
      std::string code = prefix + std::string(1, static_cast<char>(c));
      if (map_key_code(code)) hits.insert(code);
    }
  }
  for (const char* named :
       {"Enter",      "NumpadEnter", "Tab",          "Space",      "Backspace",    "Escape",
        "CapsLock",   "Insert",      "Delete",       "Home",       "End",          "PageUp",
        "PageDown",   "ArrowLeft",   "ArrowUp",      "ArrowRight", "ArrowDown",    "ShiftLeft",
        "ShiftRight", "ControlLeft", "ControlRight", "AltLeft",    "AltRight",     "MetaLeft",
        "MetaRight",  "Semicolon",   "Equal",        "Comma",      "Minus",        "Period",
        "Slash",      "Backquote",   "BracketLeft",  "Backslash",  "BracketRight", "Quote"}) {
    if (map_key_code(named)) hits.insert(named);
  }
  EXPECT_EQ(hits.size(), 84u);
}

// Every key the virtual-key table knew still reaches the host, each at a
// place of its own: two codes on one scan code would type the same key.
TEST(ScanCodeFor, EveryKnownKeyHasItsOwnPlace) {
  // F13 to F24 belong in this list because the scan-code table covers them, unlike the virtual-key
  // lookup.
  std::vector<std::string> codes;
  for (char c = 'A'; c <= 'Z'; ++c) codes.push_back(std::string("Key") + c);
  for (char c = '0'; c <= '9'; ++c) codes.push_back(std::string("Digit") + c);
  for (int n = 1; n <= 24; ++n) codes.push_back("F" + std::to_string(n));
  for (const char* named :
       {"Enter",         "NumpadEnter", "Tab",          "Space",         "Backspace",    "Escape",
        "CapsLock",      "Insert",      "Delete",       "Home",          "End",          "PageUp",
        "PageDown",      "ArrowLeft",   "ArrowUp",      "ArrowRight",    "ArrowDown",    "ShiftLeft",
        "ShiftRight",    "ControlLeft", "ControlRight", "AltLeft",       "AltRight",     "MetaLeft",
        "MetaRight",     "Semicolon",   "Equal",        "Comma",         "Minus",        "Period",
        "Slash",         "Backquote",   "BracketLeft",  "Backslash",     "BracketRight", "Quote",
        "Numpad0",       "Numpad5",     "Numpad9",      "NumpadDecimal", "NumpadDivide", "NumpadMultiply",
        "NumpadAdd",     "NumLock",     "ScrollLock",   "Pause",         "PrintScreen",  "ContextMenu",
        "IntlBackslash", "IntlRo",      "IntlYen",      "NumpadEqual",   "NumpadComma",  "AudioVolumeUp",
        "MediaPlayPause"}) {
    codes.push_back(named);
  }
  // The extended flag is part of the place: Enter and NumpadEnter share scan 0x1C and differ just
  // in that flag.
  std::set<std::pair<std::uint16_t, bool>> places;
  for (const std::string& code : codes) {
    auto scan = scan_code_for(code);
    // Has to be an ASSERT, because the next line dereferences `scan`.
    ASSERT_TRUE(scan.has_value()) << code;
    // `insert` reports false in `second` when an earlier code already took the same place.
    EXPECT_TRUE(places.insert({scan->scan, scan->extended}).second) << code << " shares a scan code";
  }
  for (const char* miss : {"keya", "Key", "KeyAA", "F25", "Numpad", "Fn", ""}) {
    EXPECT_FALSE(scan_code_for(miss).has_value()) << miss;
  }
}

}  // namespace
}  // namespace mirrant
