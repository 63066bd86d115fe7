/*
 * Connects to a Wayland compositor, binds the globals for virtual input and output layout, and
 * tracks the outputs. open() hands the registry a listener whose callbacks fill one shared Globals
 * object, and two round trips complete it before the caller gets the connection. Later changes
 * arrive through the same callbacks whenever events are dispatched, as round_trip() does, so the
 * getters show the state as of the last dispatch. layout_box() is independent of the connection
 * and works on any list of outputs.
 */
#include "wayland/wayland_connection.h"

#include "virtual-keyboard-client-protocol.h"
#include "virtual-pointer-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <list>

namespace mirrant {

// A bound output and what has been received about it. Its address is the listener's data pointer,
// so an entry must not move while its xdg_output lives.
struct OutputEntry {
  wl_output* output = nullptr;
  zxdg_output_v1* xdg_output = nullptr;
  std::uint32_t global_name = 0;
  WaylandOutput info;
  // Separate flags are needed because 0,0 is a valid position and cannot mark a missing one.
  bool have_position = false;
  bool have_size = false;
};

// What the registry has announced so far. A null pointer means that the compositor has not offered
// that global.
struct WaylandConnection::Globals {
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  zwlr_virtual_pointer_manager_v1* pointer_manager = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboard_manager = nullptr;
  zxdg_output_manager_v1* output_manager = nullptr;
  std::list<OutputEntry> outputs;  // stable addresses: listeners hold them
};

namespace {

using Globals = WaylandConnection::Globals;

void on_logical_position(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
  auto* entry = static_cast<OutputEntry*>(data);
  entry->info.x = x;
  entry->info.y = y;
  entry->have_position = true;
}

void on_logical_size(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
  auto* entry = static_cast<OutputEntry*>(data);
  entry->info.width = width;
  entry->info.height = height;
  entry->have_size = true;
}

// Nothing to do, since each property is stored as soon as its own event arrives.
void on_xdg_done(void*, zxdg_output_v1*) {
}

void on_name(void* data, zxdg_output_v1*, const char* name) {
  // Copies the text, which is valid only during the callback.
  static_cast<OutputEntry*>(data)->info.name = name;
}

void on_description(void*, zxdg_output_v1*, const char*) {
}

// The entries are positional and must follow the order of the events in the protocol.
constexpr zxdg_output_v1_listener kXdgOutputListener = {on_logical_position, on_logical_size, on_xdg_done,
                                                        on_name, on_description};

// Starts listening for an output's layout once both the output and the manager exist. They can be
// announced in either order, so on_global calls this from both branches; the early return makes a
// second call harmless.
void watch_output(Globals& globals, OutputEntry& entry) {
  if (!globals.output_manager || entry.xdg_output) return;
  entry.xdg_output = zxdg_output_manager_v1_get_xdg_output(globals.output_manager, entry.output);
  zxdg_output_v1_add_listener(entry.xdg_output, &kXdgOutputListener, &entry);
}

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t version) {
  auto& globals = *static_cast<Globals*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && !globals.seat) {
    globals.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    globals.pointer_manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
  } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
    globals.keyboard_manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0) {
    // Version 2 adds the output's name.
    globals.output_manager = static_cast<zxdg_output_manager_v1*>(
        wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, std::min(version, 2u)));
    // Catches up on outputs announced before the manager.
    for (OutputEntry& entry : globals.outputs) watch_output(globals, entry);
  } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
    // The entry is placed in the list before it is watched, because the listener keeps its final
    // address.
    OutputEntry& entry = globals.outputs.emplace_back();
    entry.global_name = name;
    entry.output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 1));
    watch_output(globals, entry);
  }
}

// Destroys the xdg_output before the wl_output it describes. It is null when no manager was there
// to create it.
void release(OutputEntry& entry) {
  if (entry.xdg_output) zxdg_output_v1_destroy(entry.xdg_output);
  if (entry.output) wl_output_destroy(entry.output);
}

// The name is the registry's number for the global, not the output's text name. Removing a global
// of another kind matches no entry.
void on_global_remove(void* data, wl_registry*, std::uint32_t name) {
  auto& globals = *static_cast<Globals*>(data);
  globals.outputs.remove_if([name](OutputEntry& entry) {
    if (entry.global_name != name) return false;
    release(entry);
    return true;
  });
}

constexpr wl_registry_listener kRegistryListener = {on_global, on_global_remove};

}  // namespace

// Tracks the four edges and subtracts at the end. The first output with a size sets the edges
// outright: starting from zero would stretch the box to the origin, so a lone output at x 1920
// would get left 0.
LayoutBox layout_box(const std::vector<WaylandOutput>& outputs) {
  bool any = false;
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;
  for (const WaylandOutput& output : outputs) {
    if (output.width <= 0 || output.height <= 0) continue;
    // 64 bits, because position plus width can exceed the 32-bit range.
    const std::int64_t r = std::int64_t{output.x} + output.width;
    const std::int64_t b = std::int64_t{output.y} + output.height;
    left = any ? std::min<std::int64_t>(left, output.x) : output.x;
    top = any ? std::min<std::int64_t>(top, output.y) : output.y;
    right = any ? std::max(right, r) : r;
    bottom = any ? std::max(bottom, b) : b;
    any = true;
  }
  if (!any) return {};
  return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
          static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)};
}

std::unique_ptr<WaylandConnection> WaylandConnection::open(const char* display_name) {
  wl_display* display = wl_display_connect(display_name);
  if (!display) return nullptr;
  // The connection owns the display from here on, so a failed round trip below cleans up through
  // the destructor.
  std::unique_ptr<WaylandConnection> connection(new WaylandConnection(display));
  Globals& globals = *connection->globals_;
  globals.registry = wl_display_get_registry(display);
  // Globals lives on the heap, so this pointer stays valid for as long as the connection does.
  wl_registry_add_listener(globals.registry, &kRegistryListener, &globals);
  // The first round trip announces the globals, the second the properties
  // of the outputs bound in the first.
  if (!connection->round_trip() || !connection->round_trip()) return nullptr;
  return connection;
}

WaylandConnection::WaylandConnection(wl_display* display)
    : display_(display), globals_(std::make_unique<Globals>()) {
}

// The proxies belong to the display, so all of them are destroyed before it is disconnected.
WaylandConnection::~WaylandConnection() {
  for (OutputEntry& entry : globals_->outputs) release(entry);
  if (globals_->output_manager) zxdg_output_manager_v1_destroy(globals_->output_manager);
  if (globals_->pointer_manager) zwlr_virtual_pointer_manager_v1_destroy(globals_->pointer_manager);
  if (globals_->keyboard_manager) zwp_virtual_keyboard_manager_v1_destroy(globals_->keyboard_manager);
  if (globals_->seat) wl_seat_destroy(globals_->seat);
  if (globals_->registry) wl_registry_destroy(globals_->registry);
  wl_display_disconnect(display_);
}

wl_seat* WaylandConnection::seat() const {
  return globals_->seat;
}

zwlr_virtual_pointer_manager_v1* WaylandConnection::pointer_manager() const {
  return globals_->pointer_manager;
}

zwp_virtual_keyboard_manager_v1* WaylandConnection::keyboard_manager() const {
  return globals_->keyboard_manager;
}

std::vector<WaylandOutput> WaylandConnection::outputs() const {
  std::vector<WaylandOutput> result;
  for (const OutputEntry& entry : globals_->outputs) {
    // An output still waiting for its position or size is left out. A missing name does not hold
    // one back, as a version 1 manager sends none.
    if (entry.have_position && entry.have_size) result.push_back(entry.info);
  }
  return result;
}

bool WaylandConnection::round_trip() {
  // Runs the callbacks above on the calling thread, so entries may appear or vanish during this
  // call.
  return wl_display_roundtrip(display_) >= 0;
}

bool WaylandConnection::lost() const {
  // Reads the error libwayland has recorded, without any traffic; a break shows only after some
  // operation has run into it.
  return wl_display_get_error(display_) != 0;
}

}  // namespace mirrant
