#pragma once

#include <atomic>
#include <memory>

typedef struct _XDisplay Display;

namespace mirrant {

// An Xlib connection whose errors never end the process. Xlib has one error
// handler for the whole process, and its default one exits; so one routing
// handler is installed the first time a connection opens, and every protocol
// error is counted on the connection it happened on. A connection that
// breaks is marked lost instead of ending the process. Connections opened
// by other code keep the handlers that were installed before.
class X11Connection {
 public:
  // Null when the display cannot be opened. `name` null means $DISPLAY.
  static std::unique_ptr<X11Connection> open(const char* name);

  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  Display* get() const { return display_; }
  // Protocol errors the server reported for requests on this connection.
  unsigned protocol_errors() const { return protocol_errors_.load(); }
  bool lost() const { return lost_.load(); }

 private:
  explicit X11Connection(Display* display);
  friend struct X11ErrorRoutes;

  Display* display_;
  std::atomic<unsigned> protocol_errors_{0};
  std::atomic<bool> lost_{false};
};

}  // namespace mirrant
