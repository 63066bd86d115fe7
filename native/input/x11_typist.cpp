#include "input/x11_typist.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <bit>
#include <thread>

namespace mirrant {
namespace {

constexpr unsigned kAllModifiers = 0xFF;

bool is_keypad_keysym(unsigned long keysym) {
  return keysym >= XK_KP_Space && keysym <= XK_KP_9;
}

bool is_modifier_keysym(unsigned long keysym) {
  return (keysym >= XK_Shift_L && keysym <= XK_Hyper_R) ||
         (keysym >= XK_ISO_Lock && keysym <= XK_ISO_Level5_Lock) || keysym == XK_Mode_switch;
}

// Latin-1 keysyms are the code points themselves; every other character
// has its Unicode keysym.
unsigned long keysym_for_point(char32_t point) {
  if ((point >= 0x20 && point <= 0x7E) || (point >= 0xA0 && point <= 0xFF)) return point;
  return 0x1000000 + point;
}

// The modifiers that select `level` in the key's type; level 1 needs none.
std::optional<unsigned> modifiers_for_level(const XkbKeyTypeRec& type, unsigned level) {
  if (level == 0) return 0u;
  std::optional<unsigned> best;
  for (int i = 0; i < type.map_count; ++i) {
    const XkbKTMapEntryRec& entry = type.map[i];
    if (!entry.active || entry.level != level) continue;
    unsigned mask = entry.mods.mask;
    // Shift over Caps Lock for a capital: Lock's effect varies by type.
    auto cost = [](unsigned m) { return std::popcount(m) * 2 + ((m & LockMask) ? 1 : 0); };
    if (!best || cost(mask) < cost(*best)) best = mask;
  }
  return best;
}

}  // namespace

X11Typist::X11Typist(Display* display) : display_(display) {
  int opcode = 0, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (XkbQueryExtension(display_, &opcode, &xkb_event_base_, &error_base, &major, &minor)) {
    // A changed layout must be seen before the next character is placed.
    XkbSelectEvents(display_, XkbUseCoreKbd, XkbMapNotifyMask | XkbNewKeyboardNotifyMask,
                    XkbMapNotifyMask | XkbNewKeyboardNotifyMask);
  }
}

X11Typist::~X11Typist() {
  for (const SpareKey& key : spare_keys_) restore(key);
  XSync(display_, False);
  if (keymap_) XkbFreeKeyboard(keymap_, 0, True);
}

void X11Typist::drain_mapping_events() {
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == MappingNotify || event.type == xkb_event_base_) {
      if (keymap_) XkbFreeKeyboard(keymap_, 0, True);
      keymap_ = nullptr;
      num_lock_mask_.reset();
    }
  }
}

XkbDescPtr X11Typist::keymap() {
  drain_mapping_events();
  if (!keymap_) keymap_ = XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  return keymap_;
}

unsigned X11Typist::caps_lock_mask() const {
  return LockMask;
}

unsigned X11Typist::num_lock_mask() {
  drain_mapping_events();
  if (!num_lock_mask_) num_lock_mask_ = XkbKeysymToModifiers(display_, XK_Num_Lock);
  return *num_lock_mask_;
}

std::optional<X11Typist::Placement> X11Typist::find_in_keymap(char32_t point, unsigned group) {
  XkbDescPtr map = keymap();
  if (!map || !map->map) return std::nullopt;
  std::optional<Placement> best;
  int best_cost = 0;
  for (unsigned keycode = map->min_key_code; keycode <= map->max_key_code; ++keycode) {
    unsigned groups = XkbKeyNumGroups(map, keycode);
    if (groups == 0) continue;
    unsigned key_group = group < groups ? group : group % groups;
    unsigned width = XkbKeyGroupWidth(map, keycode, key_group);
    for (unsigned level = 0; level < width; ++level) {
      KeySym keysym = XkbKeySymEntry(map, keycode, level, key_group);
      if (keysym == NoSymbol || xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(keysym)) != point) continue;
      auto modifiers = modifiers_for_level(*XkbKeyKeyType(map, keycode, key_group), level);
      if (!modifiers) continue;
      // Keypad keys print the same but mean other things to terminals.
      int cost = std::popcount(*modifiers) + (is_keypad_keysym(keysym) ? 16 : 0);
      if (!best || cost < best_cost) {
        best = Placement{keycode, *modifiers};
        best_cost = cost;
      }
    }
  }
  return best;
}

std::optional<unsigned> X11Typist::bind_spare_key(unsigned long keysym) {
  XkbDescPtr map = keymap();
  if (!map || !map->map) return std::nullopt;
  auto taken = [&](unsigned keycode) {
    return std::any_of(spare_keys_.begin(), spare_keys_.end(),
                       [&](const SpareKey& key) { return key.keycode == keycode; });
  };
  // From the top: the high keycodes are the ones layouts leave empty.
  for (unsigned keycode = map->max_key_code; keycode > map->min_key_code; --keycode) {
    if (XkbKeyNumSyms(map, keycode) != 0 || taken(keycode)) continue;
    KeySym syms[2] = {keysym, keysym};
    XChangeKeyboardMapping(display_, static_cast<int>(keycode), 2, syms, 1);
    spare_keys_.push_back({keycode, keysym, Clock::now() + kSpareKeyHold});
    return keycode;
  }
  return std::nullopt;
}

void X11Typist::restore(const SpareKey& key) {
  KeySym empty = NoSymbol;
  XChangeKeyboardMapping(display_, static_cast<int>(key.keycode), 1, &empty, 1);
}

std::optional<X11Typist::Clock::time_point> X11Typist::restore_due(Clock::time_point now) {
  bool restored = false;
  std::erase_if(spare_keys_, [&](const SpareKey& key) {
    if (key.release_at > now) return false;
    restore(key);
    restored = true;
    return true;
  });
  if (restored) XSync(display_, False);
  std::optional<Clock::time_point> next;
  for (const SpareKey& key : spare_keys_) {
    if (!next || key.release_at < *next) next = key.release_at;
  }
  return next;
}

std::vector<unsigned char> X11Typist::held_modifier_keys(unsigned group) {
  std::vector<unsigned char> held;
  XkbDescPtr map = keymap();
  if (!map || !map->map) return held;
  char keys[32];
  XQueryKeymap(display_, keys);
  for (unsigned keycode = map->min_key_code; keycode <= map->max_key_code && keycode < 256; ++keycode) {
    if (!((keys[keycode / 8] >> (keycode % 8)) & 1)) continue;
    unsigned groups = XkbKeyNumGroups(map, keycode);
    if (groups == 0) continue;
    KeySym keysym = XkbKeySymEntry(map, keycode, 0, group < groups ? group : group % groups);
    if (is_modifier_keysym(keysym)) held.push_back(static_cast<unsigned char>(keycode));
  }
  return held;
}

void X11Typist::press_with_modifiers(Placement placement, const XkbStateRec& state) {
  unsigned unwanted = state.mods & ~placement.modifiers & ~num_lock_mask() & kAllModifiers;

  // Modifier keys held down are let go for the press and taken up again.
  // Which modifier a key sets is its XKB action's business (the right Alt
  // of many layouts is a level-three shift outside the core modifier map),
  // so every held key whose keysym is a modifier goes.
  std::vector<unsigned char> released;
  unsigned remaining = state.mods & ~state.base_mods;
  if (unwanted & state.base_mods) {
    released = held_modifier_keys(state.group);
    for (unsigned char keycode : released) XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
  } else {
    remaining = state.mods;
  }
  unsigned unlocked = unwanted & state.locked_mods;
  if (unlocked) XkbLockModifiers(display_, XkbUseCoreKbd, unlocked, 0);
  unsigned unlatched = unwanted & state.latched_mods;
  if (unlatched) XkbLatchModifiers(display_, XkbUseCoreKbd, unlatched, 0);

  // What the level needs and is not in effect is locked for the one press,
  // so no modifier key has to be found and pressed.
  unsigned added = placement.modifiers & ~(remaining & ~unwanted);
  if (added) XkbLockModifiers(display_, XkbUseCoreKbd, added, added);
  XTestFakeKeyEvent(display_, placement.keycode, True, CurrentTime);
  XTestFakeKeyEvent(display_, placement.keycode, False, CurrentTime);
  if (added) XkbLockModifiers(display_, XkbUseCoreKbd, added, 0);
  if (unlocked) XkbLockModifiers(display_, XkbUseCoreKbd, unlocked, unlocked);
  for (unsigned char keycode : released) XTestFakeKeyEvent(display_, keycode, True, CurrentTime);
}

std::optional<InputError> X11Typist::type(char32_t point) {
  XkbStateRec state{};
  XkbGetState(display_, XkbUseCoreKbd, &state);
  auto placement = held_spare_key(keysym_for_point(point));
  if (!placement) placement = find_in_keymap(point, state.group);
  while (!placement) {
    if (auto keycode = bind_spare_key(keysym_for_point(point))) {
      placement = Placement{*keycode, 0};
      break;
    }
    // Every spare key still holds a character that may not have been read
    // yet: wait for the oldest rather than take it from under a client.
    auto next = restore_due(Clock::now());
    if (!next) return InputError::Os("no spare X11 keycode to type the character on");
    std::this_thread::sleep_until(*next);
    restore_due(Clock::now());
  }
  press_with_modifiers(*placement, state);
  return std::nullopt;
}

// A character typed again while its spare key is bound goes on that key,
// which then holds it a while longer.
std::optional<X11Typist::Placement> X11Typist::held_spare_key(unsigned long keysym) {
  for (SpareKey& key : spare_keys_) {
    if (key.keysym != keysym) continue;
    key.release_at = Clock::now() + kSpareKeyHold;
    return Placement{key.keycode, 0};
  }
  return std::nullopt;
}

}  // namespace mirrant
