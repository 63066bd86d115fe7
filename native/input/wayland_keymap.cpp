#include "input/wayland_keymap.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdlib>

namespace mirrant {
namespace {

// XKB keycodes are evdev codes moved up by 8, a rule kept from X11.
constexpr std::uint32_t kEvdevOffset = 8;
// Plain, Shift, and the two AltGr levels: keypad digits sit on the second.
constexpr xkb_level_index_t kLevelsSearched = 4;

}  // namespace

std::unique_ptr<XkbKeymap> XkbKeymap::compile(const std::string& layout, const std::string& variant) {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!context) return nullptr;
  xkb_rule_names names = {};
  names.layout = layout.empty() ? nullptr : layout.c_str();
  names.variant = variant.empty() ? nullptr : variant.c_str();
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) {
    xkb_context_unref(context);
    return nullptr;
  }
  return std::unique_ptr<XkbKeymap>(new XkbKeymap(context, keymap));
}

XkbKeymap::~XkbKeymap() {
  xkb_keymap_unref(keymap_);
  xkb_context_unref(context_);
}

std::optional<std::uint32_t> XkbKeymap::evdev_code_for(unsigned long keysym) const {
  const xkb_keycode_t first = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(keymap_), kEvdevOffset);
  const xkb_keycode_t last = xkb_keymap_max_keycode(keymap_);
  // The lowest level wins, so "1" is the digit key, not the keypad's.
  for (xkb_level_index_t level = 0; level < kLevelsSearched; ++level) {
    for (xkb_keycode_t keycode = first; keycode <= last; ++keycode) {
      const xkb_keysym_t* syms = nullptr;
      const int count = xkb_keymap_key_get_syms_by_level(keymap_, keycode, 0, level, &syms);
      for (int i = 0; i < count; ++i) {
        if (syms[i] == keysym) return keycode - kEvdevOffset;
      }
    }
  }
  return std::nullopt;
}

std::string XkbKeymap::text() const {
  char* text = xkb_keymap_get_as_string(keymap_, XKB_KEYMAP_FORMAT_TEXT_V1);
  if (!text) return {};
  std::string result(text);
  std::free(text);
  return result;
}

}  // namespace mirrant
