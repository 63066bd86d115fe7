#include "input/wayland_input_sink.h"

#include "input/wayland_input_translator.h"
#ifdef MIRRANT_INPUT_PORTAL
#include "input/portal_input_sink.h"
#endif
#include "input/wayland_keymap.h"
#include "virtual-keyboard-client-protocol.h"
#include "virtual-pointer-client-protocol.h"
#include "wayland/wayland_connection.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace mirrant {
namespace {

// wl_keyboard.keymap_format.xkb_v1, the one format compositors read.
constexpr std::uint32_t kKeymapFormatXkbV1 = 1;
constexpr std::uint32_t kAxisSourceWheel = 0;
// One wheel detent, in the surface-local units a mouse wheel reports.
constexpr double kWheelDetentValue = 15.0;

std::uint32_t now_ms() {
  using namespace std::chrono;
  return static_cast<std::uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Hands the keymap over in a sealed memory file, with its final NUL, as
// wl_keyboard.keymap carries one.
bool upload_keymap(zwp_virtual_keyboard_v1* keyboard, const std::string& text) {
  const int fd = memfd_create("mirrant-keymap", MFD_CLOEXEC);
  if (fd < 0) return false;
  const std::size_t size = text.size() + 1;
  const bool written = ftruncate(fd, static_cast<off_t>(size)) == 0 &&
                       pwrite(fd, text.c_str(), size, 0) == static_cast<ssize_t>(size);
  if (written)
    zwp_virtual_keyboard_v1_keymap(keyboard, kKeymapFormatXkbV1, fd, static_cast<std::uint32_t>(size));
  close(fd);
  return written;
}

// A keymap of one key, evdev code kTypingEvdevCode, that types `keysym` at
// every level, so modifiers the viewer holds cannot change what it types.
std::string one_key_keymap(xkb_keysym_t keysym) {
  char name[64];
  if (xkb_keysym_get_name(keysym, name, sizeof name) <= 0) return {};
  return std::string(
             "xkb_keymap {\n"
             "  xkb_keycodes { minimum = 8; maximum = 255; <TYPE> = 9; };\n"
             "  xkb_types { include \"complete\" };\n"
             "  xkb_compat { include \"complete\" };\n"
             "  xkb_symbols { key <TYPE> { type = \"ONE_LEVEL\", [ ") +
         name + " ] }; };\n};\n";
}
constexpr std::uint32_t kTypingEvdevCode = 1;

class VirtualDevices : public VirtualInputDevices {
 public:
  VirtualDevices(zwlr_virtual_pointer_v1* pointer, zwp_virtual_keyboard_v1* keyboard, std::string host_keymap)
      : pointer_(pointer), keyboard_(keyboard), host_keymap_(std::move(host_keymap)) {}
  ~VirtualDevices() override {
    zwlr_virtual_pointer_v1_destroy(pointer_);
    zwp_virtual_keyboard_v1_destroy(keyboard_);
  }

  void pointer_motion_absolute(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                               std::uint32_t height) override {
    zwlr_virtual_pointer_v1_motion_absolute(pointer_, now_ms(), x, y, width, height);
  }
  void pointer_button(std::uint32_t button, bool pressed) override {
    zwlr_virtual_pointer_v1_button(
        pointer_, now_ms(), button,
        pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
  }
  void pointer_wheel(std::uint32_t axis, std::int32_t steps) override {
    zwlr_virtual_pointer_v1_axis_source(pointer_, kAxisSourceWheel);
    zwlr_virtual_pointer_v1_axis_discrete(pointer_, now_ms(), axis,
                                          wl_fixed_from_double(steps * kWheelDetentValue), steps);
  }
  void pointer_frame() override { zwlr_virtual_pointer_v1_frame(pointer_); }
  void key(std::uint32_t evdev_code, bool pressed) override {
    zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), evdev_code,
                                pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  }
  // The compositor hands each keymap to the focused client before the keys
  // that follow it, so the character's own keymap can go back at once.
  bool type_character(char32_t character) override {
    const xkb_keysym_t keysym = xkb_utf32_to_keysym(character);
    const std::string keymap = keysym == XKB_KEY_NoSymbol ? std::string() : one_key_keymap(keysym);
    if (keymap.empty() || !upload_keymap(keyboard_, keymap)) return false;
    key(kTypingEvdevCode, true);
    key(kTypingEvdevCode, false);
    return upload_keymap(keyboard_, host_keymap_);
  }

 private:
  zwlr_virtual_pointer_v1* pointer_;
  zwp_virtual_keyboard_v1* keyboard_;
  std::string host_keymap_;
};

class WaylandInputSink : public InputSink {
 public:
  WaylandInputSink(std::unique_ptr<WaylandConnection> connection, std::unique_ptr<XkbKeymap> positions,
                   std::unique_ptr<VirtualDevices> devices)
      : connection_(std::move(connection)),
        positions_(std::move(positions)),
        devices_(std::move(devices)),
        translator_([this](unsigned long keysym) { return positions_->evdev_code_for(keysym); }) {}

  std::optional<InputError> send(const InputRecord& record) override {
    if (connection_->lost()) return InputError::Os("the Wayland compositor closed the connection");
    const LayoutBox box = layout_box(connection_->outputs());
    if (auto error = translator_.apply(record, {box.width, box.height}, *devices_)) return error;
    // A round trip makes the event take effect before the call returns, as
    // the other backends' do, and brings in output changes for the next.
    if (!connection_->round_trip()) return InputError::Os("the Wayland compositor closed the connection");
    return std::nullopt;
  }

 private:
  std::unique_ptr<WaylandConnection> connection_;
  // Keys are found by where they sit on a US keyboard, as the viewer's key
  // codes name them; the keymap the compositor gets decides what they type.
  std::unique_ptr<XkbKeymap> positions_;
  std::unique_ptr<VirtualDevices> devices_;
  WaylandInputTranslator translator_;
};

}  // namespace

std::unique_ptr<InputSink> create_wayland_input_sink(const char* display_name) {
  auto connection = WaylandConnection::open(display_name);
  if (!connection) return std::make_unique<UnavailableInputSink>("cannot connect to the Wayland compositor");
  if (!connection->seat())
    return std::make_unique<UnavailableInputSink>("the Wayland compositor has no seat");
  if (!connection->pointer_manager() || !connection->keyboard_manager()) {
#ifdef MIRRANT_INPUT_PORTAL
    // GNOME and KDE keep input to the RemoteDesktop portal.
    if (auto portal = create_portal_input_sink()) return portal;
#endif
    return std::make_unique<UnavailableInputSink>(
        "the Wayland compositor offers no virtual pointer and keyboard (a wlroots compositor such as sway "
        "does)");
  }
  auto positions = XkbKeymap::compile("us");
  auto host_keymap = XkbKeymap::compile();
  if (!positions || !host_keymap)
    return std::make_unique<UnavailableInputSink>("cannot compile an XKB keymap");
  auto* pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(connection->pointer_manager(),
                                                                         connection->seat());
  auto* keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(connection->keyboard_manager(),
                                                                           connection->seat());
  auto devices = std::make_unique<VirtualDevices>(pointer, keyboard, host_keymap->text());
  if (!upload_keymap(keyboard, host_keymap->text()) || !connection->round_trip()) {
    return std::make_unique<UnavailableInputSink>("the Wayland compositor refused the virtual keyboard");
  }
  return std::make_unique<WaylandInputSink>(std::move(connection), std::move(positions), std::move(devices));
}

}  // namespace mirrant
