// A Wayland client for the host's tests: one fullscreen window filled with
// four coloured quadrants, printing on stdout, one line each, what the
// compositor delivers to it:
//   ready W H | enter X Y | motion X Y | button CODE pressed|released |
//   axis AXIS VALUE | key CODE TEXT
// Coordinates are surface pixels; TEXT is what the key types in the
// keyboard's keymap ("-" when it types nothing, U+XXXX for a control
// character).
#define _GNU_SOURCE
#include "xdg-shell-client-protocol.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

// These objects are filled in by global() during the first round trip; main() checks that all four
// exist before it uses them.
static struct wl_compositor* compositor;
static struct wl_shm* shm;
static struct xdg_wm_base* wm_base;
static struct wl_seat* seat;
static struct wl_surface* surface;
static struct xkb_context* xkb;
static struct xkb_keymap* keymap;
// Stays null until a usable keymap arrives, so the keyboard handlers test it before use.
static struct xkb_state* xkb_state;
// Size of the buffer last committed. Zero at first, so the first configure paints whatever its
// size.
static int painted_width, painted_height;

// Top left red, top right green, bottom left blue, bottom right white.
static uint32_t quadrant_colour(int x, int y, int width, int height) {
  // Integer division gives the middle column or row of an odd size to the right or bottom half:
  // with width 5 the split is at 2, so x 0 and 1 are left and 2 to 4 are right.
  int right = x >= width / 2, bottom = y >= height / 2;
  if (!right && !bottom) return 0xFFFF0000;
  if (right && !bottom) return 0xFF00FF00;
  if (!right && bottom) return 0xFF0000FF;
  return 0xFFFFFFFF;
}

// Draws the quadrants into a fresh shared memory buffer and commits it. A repeated size returns
// early, so it keeps the buffer already attached and prints no second "ready" line.
static void paint(int width, int height) {
  if (width <= 0 || height <= 0 || (width == painted_width && height == painted_height)) return;
  // Four bytes a pixel and no padding between rows, which lets the loop index by y * width + x.
  // 640x480 gives a stride of 2560 and a size of 1228800.
  int stride = width * 4, size = stride * height;
  // The compositor reads the pixels from this unnamed memory file. It starts with length zero, so
  // ftruncate has to size it before the mapping is written.
  int fd = memfd_create("probe-client", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, size) < 0) exit(2);
  uint32_t* pixels = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) exit(2);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels[y * width + x] = quadrant_colour(x, y, width, height);
  // The pixels live in the file, not in this mapping, so unmapping loses nothing.
  munmap(pixels, size);
  struct wl_shm_pool* pool = wl_shm_create_pool(shm, fd, size);
  struct wl_buffer* buffer =
      wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
  // The buffer keeps the pool's memory alive on the compositor's side, and libwayland duplicated
  // the descriptor when it queued the request, so both can go now.
  wl_shm_pool_destroy(pool);
  close(fd);
  // Attach and damage only change pending state; the commit applies them together.
  wl_surface_attach(surface, buffer, 0, 0);
  wl_surface_damage(surface, 0, 0, width, height);
  wl_surface_commit(surface);
  painted_width = width;
  painted_height = height;
  // Says that the commit is queued; the dispatch loop in main() sends it.
  printf("ready %d %d\n", width, height);
}

// Carries the size from toplevel_configure to surface_configure, which ends each configure
// sequence and acts on it.
static int pending_width, pending_height;

static void toplevel_configure(void* data, struct xdg_toplevel* toplevel, int32_t width, int32_t height,
                               struct wl_array* states) {
  (void)data, (void)toplevel, (void)states;
  // Zero is a valid value here: it leaves that dimension to the client.
  pending_width = width;
  pending_height = height;
}

static void toplevel_close(void* data, struct xdg_toplevel* toplevel) {
  (void)data, (void)toplevel;
  exit(0);
}

static const struct xdg_toplevel_listener toplevel_listener = {.configure = toplevel_configure,
                                                               .close = toplevel_close};

static void surface_configure(void* data, struct xdg_surface* xdg_surface, uint32_t serial) {
  (void)data;
  // The acknowledgement has to come before the commit in paint() that answers this configure.
  xdg_surface_ack_configure(xdg_surface, serial);
  // Each dimension falls back by itself, so 0x900 becomes 640x900.
  paint(pending_width ? pending_width : 640, pending_height ? pending_height : 480);
}

static const struct xdg_surface_listener surface_listener = {.configure = surface_configure};

static void wm_ping(void* data, struct xdg_wm_base* base, uint32_t serial) {
  (void)data;
  // A client that leaves pings unanswered may be treated as hung.
  xdg_wm_base_pong(base, serial);
}

static const struct xdg_wm_base_listener wm_listener = {.ping = wm_ping};

static void pointer_enter(void* data, struct wl_pointer* pointer, uint32_t serial, struct wl_surface* s,
                          wl_fixed_t x, wl_fixed_t y) {
  (void)data, (void)pointer, (void)serial, (void)s;
  // Positions arrive as fixed point with 8 fractional bits: a raw 2688 is 2688 / 256 and prints as
  // 10.5.
  printf("enter %.1f %.1f\n", wl_fixed_to_double(x), wl_fixed_to_double(y));
}

// Empty, but needed: libwayland aborts when an event arrives whose listener entry is null. The
// same holds for the other empty handlers.
static void pointer_leave(void* data, struct wl_pointer* pointer, uint32_t serial, struct wl_surface* s) {
  (void)data, (void)pointer, (void)serial, (void)s;
}

static void pointer_motion(void* data, struct wl_pointer* pointer, uint32_t time, wl_fixed_t x,
                           wl_fixed_t y) {
  (void)data, (void)pointer, (void)time;
  printf("motion %.1f %.1f\n", wl_fixed_to_double(x), wl_fixed_to_double(y));
}

static void pointer_button(void* data, struct wl_pointer* pointer, uint32_t serial, uint32_t time,
                           uint32_t button, uint32_t state) {
  (void)data, (void)pointer, (void)serial, (void)time;
  // The code is the raw evdev number in decimal, so a left button sent as 0x110 prints as 272.
  printf("button %u %s\n", button, state == WL_POINTER_BUTTON_STATE_PRESSED ? "pressed" : "released");
}

static void pointer_axis(void* data, struct wl_pointer* pointer, uint32_t time, uint32_t axis,
                         wl_fixed_t value) {
  (void)data, (void)pointer, (void)time;
  // Axis 0 is vertical scrolling and 1 is horizontal.
  printf("axis %u %.1f\n", axis, wl_fixed_to_double(value));
}

static const struct wl_pointer_listener pointer_listener = {.enter = pointer_enter,
                                                            .leave = pointer_leave,
                                                            .motion = pointer_motion,
                                                            .button = pointer_button,
                                                            .axis = pointer_axis};

// Replaces the keymap and its state. The descriptor belongs to this handler, so each path closes
// it.
static void keyboard_keymap(void* data, struct wl_keyboard* keyboard, uint32_t format, int32_t fd,
                            uint32_t size) {
  (void)data, (void)keyboard;
  if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
    close(fd);
    return;
  }
  char* text = mmap(NULL, size, PROT_READ, MAP_PRIVATE, fd, 0);
  // The mapping stays valid after its descriptor is closed.
  close(fd);
  if (text == MAP_FAILED) return;
  struct xkb_keymap* next = xkb_keymap_new_from_string(xkb, text, XKB_KEYMAP_FORMAT_TEXT_V1, 0);
  munmap(text, size);
  // A text that does not parse leaves the previous keymap and state in use.
  if (!next) return;
  if (xkb_state) xkb_state_unref(xkb_state);
  if (keymap) xkb_keymap_unref(keymap);
  keymap = next;
  // The new state starts with no modifiers; keyboard_modifiers fills them in.
  xkb_state = xkb_state_new(keymap);
}

// Keys already held when focus arrives are not reported as presses.
static void keyboard_enter(void* data, struct wl_keyboard* keyboard, uint32_t serial, struct wl_surface* s,
                           struct wl_array* keys) {
  (void)data, (void)keyboard, (void)serial, (void)s, (void)keys;
}

static void keyboard_leave(void* data, struct wl_keyboard* keyboard, uint32_t serial, struct wl_surface* s) {
  (void)data, (void)keyboard, (void)serial, (void)s;
}

// Prints presses only, and none before a keymap has arrived. The number printed is the raw evdev
// code.
static void keyboard_key(void* data, struct wl_keyboard* keyboard, uint32_t serial, uint32_t time,
                         uint32_t key, uint32_t state) {
  (void)data, (void)keyboard, (void)serial, (void)time;
  if (state != WL_KEYBOARD_KEY_STATE_PRESSED || !xkb_state) return;
  char text[64] = "-";
  // XKB keycodes are evdev codes plus 8, so key 30 is looked up as 38. A key without text leaves
  // an empty string in the buffer, hence the copy that puts "-" back.
  if (xkb_state_key_get_utf8(xkb_state, key + 8, text, sizeof text) <= 0) strcpy(text, "-");
  // A control character (Return, Tab) as its code point, so each line stays one line.
  if ((unsigned char)text[0] < 0x20) snprintf(text, sizeof text, "U+%04X", (unsigned char)text[0]);
  printf("key %u %s\n", key, text);
}

static void keyboard_modifiers(void* data, struct wl_keyboard* keyboard, uint32_t serial, uint32_t depressed,
                               uint32_t latched, uint32_t locked, uint32_t group) {
  (void)data, (void)keyboard, (void)serial;
  // The compositor's masks are the only source of modifier state, as keyboard_key does not update
  // it; without this call Shift would not change the text. The group is passed as the locked
  // layout.
  if (xkb_state) xkb_state_update_mask(xkb_state, depressed, latched, locked, 0, 0, group);
}

static void keyboard_repeat_info(void* data, struct wl_keyboard* keyboard, int32_t rate, int32_t delay) {
  (void)data, (void)keyboard, (void)rate, (void)delay;
}

static const struct wl_keyboard_listener keyboard_listener = {.keymap = keyboard_keymap,
                                                              .enter = keyboard_enter,
                                                              .leave = keyboard_leave,
                                                              .key = keyboard_key,
                                                              .modifiers = keyboard_modifiers,
                                                              .repeat_info = keyboard_repeat_info};

static void seat_capabilities(void* data, struct wl_seat* s, uint32_t capabilities) {
  (void)data;
  // The event can come again when the seat changes. These flags prevent a second pointer or
  // keyboard object, which would print each event twice.
  static int have_pointer, have_keyboard;
  if ((capabilities & WL_SEAT_CAPABILITY_POINTER) && !have_pointer) {
    wl_pointer_add_listener(wl_seat_get_pointer(s), &pointer_listener, NULL);
    have_pointer = 1;
  }
  if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && !have_keyboard) {
    wl_keyboard_add_listener(wl_seat_get_keyboard(s), &keyboard_listener, NULL);
    have_keyboard = 1;
  }
}

static void seat_name(void* data, struct wl_seat* s, const char* name) {
  (void)data, (void)s, (void)name;
}

static const struct wl_seat_listener seat_listener = {.capabilities = seat_capabilities, .name = seat_name};

// Runs once for each global the compositor announces and binds those the client uses.
static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                   uint32_t version) {
  (void)data, (void)version;
  if (strcmp(interface, wl_compositor_interface.name) == 0) {
    compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 4);
  } else if (strcmp(interface, wl_shm_interface.name) == 0) {
    shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
  } else if (strcmp(interface, xdg_wm_base_interface.name) == 0) {
    wm_base = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
    // Attached at once, so that no ping is dispatched without a handler.
    xdg_wm_base_add_listener(wm_base, &wm_listener, NULL);
  } else if (strcmp(interface, wl_seat_interface.name) == 0 && !seat) {
    // Version 1 limits the seat's devices to events the listeners above handle. Further seats are
    // ignored.
    seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
    wl_seat_add_listener(seat, &seat_listener, NULL);
  }
}

static void global_remove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data, (void)registry, (void)name;
}

static const struct wl_registry_listener registry_listener = {.global = global,
                                                              .global_remove = global_remove};

int main(void) {
  // Line buffering hands each line to the reader immediately even when stdout is a pipe, which
  // would otherwise be fully buffered.
  setvbuf(stdout, NULL, _IOLBF, 0);
  struct wl_display* display = wl_display_connect(NULL);
  if (!display) {
    fprintf(stderr, "probe client: no Wayland display\n");
    return 1;
  }
  xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  wl_registry_add_listener(wl_display_get_registry(display), &registry_listener, NULL);
  // Waits until the globals announced so far have been passed to global().
  wl_display_roundtrip(display);
  if (!compositor || !shm || !wm_base || !seat) {
    fprintf(stderr, "probe client: the compositor lacks a global it needs\n");
    return 1;
  }
  surface = wl_compositor_create_surface(compositor);
  // The surface gets its window role and listeners before the first commit, so the configure that
  // follows finds its handlers.
  struct xdg_surface* xdg_surface = xdg_wm_base_get_xdg_surface(wm_base, surface);
  xdg_surface_add_listener(xdg_surface, &surface_listener, NULL);
  struct xdg_toplevel* toplevel = xdg_surface_get_toplevel(xdg_surface);
  xdg_toplevel_add_listener(toplevel, &toplevel_listener, NULL);
  xdg_toplevel_set_title(toplevel, "mirrant probe");
  xdg_toplevel_set_fullscreen(toplevel, NULL);
  // This commit carries no buffer on purpose: it asks for the first configure, and xdg-shell
  // forbids attaching a buffer before that one is acknowledged.
  wl_surface_commit(surface);
  // Each pass sends queued requests, waits for events and runs the handlers; a connection error
  // ends the loop.
  while (wl_display_dispatch(display) >= 0) {
  }
  return 0;
}
