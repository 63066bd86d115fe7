#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct xkb_context;
struct xkb_keymap;

namespace mirrant {

// An XKB keymap compiled from rule names, as the virtual keyboard hands it
// to the compositor and as the backend looks keys up in.
class XkbKeymap {
 public:
  // Empty fields take the XKB_DEFAULT_* settings, then the library's own
  // defaults. Null when the names do not compile (e.g. an unknown layout).
  static std::unique_ptr<XkbKeymap> compile(const std::string& layout = {}, const std::string& variant = {});
  ~XkbKeymap();
  XkbKeymap(const XkbKeymap&) = delete;
  XkbKeymap& operator=(const XkbKeymap&) = delete;

  // The evdev code of a key that types `keysym` in the first layout, at the
  // lowest level any key has it.
  std::optional<std::uint32_t> evdev_code_for(unsigned long keysym) const;

  // The keymap in the text format the protocol carries.
  std::string text() const;

 private:
  XkbKeymap(xkb_context* context, xkb_keymap* keymap) : context_(context), keymap_(keymap) {}
  xkb_context* context_;
  xkb_keymap* keymap_;
};

}  // namespace mirrant
