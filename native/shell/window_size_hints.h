#pragma once

#include <memory>

namespace mirrant {

// Tells the window manager the smallest size of the browser's windows, so
// a desktop refuses to shrink them below it in the first place (the shell
// also sizes a too-small window back up, for systems that ignore hints).
class WindowSizeHints {
 public:
  virtual ~WindowSizeHints() = default;

  // Applies the minimum to every top-level window of process `pid`;
  // cheap when nothing changed, so it can be called repeatedly.
  virtual void apply_minimum(long pid, int min_width, int min_height) = 0;

  // The X11 backend where there is a display, otherwise one that does nothing.
  static std::unique_ptr<WindowSizeHints> create();
};

}  // namespace mirrant
