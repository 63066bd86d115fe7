#pragma once

#include "input/input_error.h"

#include <chrono>
#include <optional>
#include <vector>

typedef struct _XDisplay Display;
typedef struct _XkbDesc* XkbDescPtr;
typedef struct _XkbStateRec XkbStateRec;

namespace mirrant {

// Types characters through XTest as the host's own keyboard would: the key
// and shift level that produce the character in the current XKB keymap, or,
// when the layout has none, a spare keycode bound to it for a moment. The
// modifiers already in effect (keys the viewer holds, Caps Lock) are set
// aside for the one press, so they never change what arrives.
// Not thread-safe: the caller serialises every use of the display.
class X11Typist {
 public:
  using Clock = std::chrono::steady_clock;

  // How long a spare key keeps its character after the press. Clients look
  // the keysym up when they read the event, which may be after the mapping
  // changed back; this is their time to do so.
  static constexpr std::chrono::milliseconds kSpareKeyHold{200};

  explicit X11Typist(Display* display);
  ~X11Typist();
  X11Typist(const X11Typist&) = delete;
  X11Typist& operator=(const X11Typist&) = delete;

  std::optional<InputError> type(char32_t point);

  // Gives spare keys whose hold has passed their empty mapping back; returns
  // when the next one is due, nothing when none is bound.
  std::optional<Clock::time_point> restore_due(Clock::time_point now);

  // The modifier bits of the locks, as the keymap assigns them.
  unsigned caps_lock_mask() const;
  unsigned num_lock_mask();

 private:
  struct Placement {
    unsigned keycode;
    unsigned modifiers;
  };
  struct SpareKey {
    unsigned keycode;
    unsigned long keysym;
    Clock::time_point release_at;
  };

  void drain_mapping_events();
  XkbDescPtr keymap();
  std::optional<Placement> find_in_keymap(char32_t point, unsigned group);
  std::optional<Placement> held_spare_key(unsigned long keysym);
  std::optional<unsigned> bind_spare_key(unsigned long keysym);
  void restore(const SpareKey& key);
  std::vector<unsigned char> held_modifier_keys(unsigned group);
  void press_with_modifiers(Placement placement, const XkbStateRec& state);

  Display* display_;
  int xkb_event_base_ = -1;
  XkbDescPtr keymap_ = nullptr;
  std::optional<unsigned> num_lock_mask_;
  std::vector<SpareKey> spare_keys_;
};

}  // namespace mirrant
