/*
 * Sets a minimum size on a process's windows through their normal size hints. The factory picks
 * the working class if an X connection opens, otherwise one that does nothing. Each call walks the
 * window tree from the root, collects the windows whose _NET_WM_PID matches, and rewrites only
 * hints that lack the minimum or hold a smaller one. All calls share one connection and one
 * interned atom.
 */
#include "window_size_hints.h"

#include "x11/x11_connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

namespace mirrant {
namespace {

// Client windows sit directly under the root, or inside a window manager's
// frame one or two levels down.
constexpr int kSearchDepth = 3;

class X11WindowSizeHints final : public WindowSizeHints {
 public:
  // Windows may vanish while they are searched; the BadWindow that follows
  // is counted on this connection and must not end the process.
  explicit X11WindowSizeHints(std::unique_ptr<X11Connection> connection)
      : connection_(std::move(connection)),
        display_(connection_->get()),
        pid_atom_(XInternAtom(display_, "_NET_WM_PID", False)) {}

  void apply_minimum(long pid, int min_width, int min_height) override {
    std::vector<Window> windows;
    if (connection_->lost()) return;
    collect(DefaultRootWindow(display_), pid, kSearchDepth, windows);
    for (Window window : windows) raise_minimum(window, min_width, min_height);
    // Requests wait in Xlib's output buffer, and no event loop here would send them.
    XFlush(display_);
  }

 private:
  // Returns 0 when the property is absent or has another form, so callers must search for a
  // nonzero pid.
  long window_pid(Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(display_, window, pid_atom_, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &remaining, &data) == Success &&
        data != nullptr) {
      if (type == XA_CARDINAL && format == 32 && count == 1) {
        // Xlib hands over format 32 items as C longs, even where a long has 64 bits.
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
      }
      XFree(data);
    }
    return pid;
  }

  // A matching window is not searched further, so its own children are not added. Starting at
  // depth 3, the root's children, grandchildren and great-grandchildren are tested.
  void collect(Window parent, long pid, int depth, std::vector<Window>& found) {
    Window root = 0, parent_of = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // Fails when the window has vanished meanwhile; its branch is then skipped.
    if (!XQueryTree(display_, parent, &root, &parent_of, &children, &count)) return;
    for (unsigned int i = 0; i < count; ++i) {
      if (window_pid(children[i]) == pid) {
        found.push_back(children[i]);
      } else if (depth > 1) {
        collect(children[i], pid, depth - 1, found);
      }
    }
    if (children != nullptr) XFree(children);
  }

  void raise_minimum(Window window, int min_width, int min_height) {
    XSizeHints hints{};
    long supplied = 0;
    // The existing hints are read first because setting them replaces the whole property, which
    // would lose the window's other hints.
    if (!XGetWMNormalHints(display_, window, &hints, &supplied)) hints.flags = 0;
    // With a minimum of 640x480, a window hinting 800x600 is left alone, while 500x480 is
    // rewritten. Skipping the write keeps repeated calls cheap.
    if ((hints.flags & PMinSize) && hints.min_width >= min_width && hints.min_height >= min_height) {
      return;
    }
    hints.flags |= PMinSize;
    hints.min_width = min_width;
    hints.min_height = min_height;
    XSetWMNormalHints(display_, window, &hints);
  }

  // Must stay the first member: the display is borrowed from it, and the atom is looked up through
  // that display.
  std::unique_ptr<X11Connection> connection_;
  Display* display_;
  Atom pid_atom_;
};

class NoWindowSizeHints final : public WindowSizeHints {
 public:
  void apply_minimum(long, int, int) override {}
};

}  // namespace

std::unique_ptr<WindowSizeHints> WindowSizeHints::create() {
  auto connection = X11Connection::open(nullptr);
  if (!connection) return std::make_unique<NoWindowSizeHints>();
  return std::make_unique<X11WindowSizeHints>(std::move(connection));
}

}  // namespace mirrant
