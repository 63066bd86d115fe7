#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct zwlr_virtual_pointer_manager_v1;
struct zwp_virtual_keyboard_manager_v1;

namespace mirrant {

// One output as the compositor lays it out, in logical pixels.
struct WaylandOutput {
  std::string name;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

struct LayoutBox {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The rectangle around every output with a size; empty when there is none.
LayoutBox layout_box(const std::vector<WaylandOutput>& outputs);

// A client connection to the compositor with the globals the input and
// display backends use, kept up to date as outputs come and go.
class WaylandConnection {
 public:
  // nullptr: $WAYLAND_DISPLAY. Null when no compositor answers there.
  static std::unique_ptr<WaylandConnection> open(const char* display_name);
  ~WaylandConnection();
  WaylandConnection(const WaylandConnection&) = delete;
  WaylandConnection& operator=(const WaylandConnection&) = delete;

  wl_display* display() const { return display_; }
  wl_seat* seat() const;
  zwlr_virtual_pointer_manager_v1* pointer_manager() const;
  zwp_virtual_keyboard_manager_v1* keyboard_manager() const;

  // Outputs with every property received, in the order they were announced.
  std::vector<WaylandOutput> outputs() const;

  // Sends what is queued and waits until the compositor has handled it,
  // taking in the events it sent meanwhile. False once the connection broke.
  bool round_trip();
  bool lost() const;

  struct Globals;

 private:
  explicit WaylandConnection(wl_display* display);

  wl_display* display_;
  std::unique_ptr<Globals> globals_;
};

}  // namespace mirrant
