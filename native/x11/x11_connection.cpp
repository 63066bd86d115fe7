#include "x11/x11_connection.h"

#include <X11/Xlib.h>

#include <map>
#include <mutex>

namespace mirrant {

struct X11ErrorRoutes {
  std::mutex mutex;
  std::map<Display*, X11Connection*> connections;
  XErrorHandler previous_error_handler = nullptr;
  XIOErrorHandler previous_io_error_handler = nullptr;

  static X11ErrorRoutes& get() {
    static X11ErrorRoutes routes;
    return routes;
  }

  // Handlers run inside Xlib calls on the thread that made them; they only
  // touch the table, never Xlib itself.
  static int route_protocol_error(Display* display, XErrorEvent* event) {
    X11ErrorRoutes& routes = get();
    XErrorHandler previous = nullptr;
    {
      std::lock_guard lock(routes.mutex);
      auto it = routes.connections.find(display);
      if (it != routes.connections.end()) {
        it->second->protocol_errors_.fetch_add(1);
        return 0;
      }
      previous = routes.previous_error_handler;
    }
    return previous ? previous(display, event) : 0;
  }

  // Returning lets the connection's own exit handler mark it lost.
  static int route_connection_loss(Display* display) {
    X11ErrorRoutes& routes = get();
    XIOErrorHandler previous = nullptr;
    {
      std::lock_guard lock(routes.mutex);
      if (routes.connections.contains(display)) return 0;
      previous = routes.previous_io_error_handler;
    }
    return previous ? previous(display) : 0;
  }

  static void mark_lost(Display*, void* connection) {
    static_cast<X11Connection*>(connection)->lost_.store(true);
  }

  void add(X11Connection* connection) {
    static std::once_flag installed;
    std::call_once(installed, [this] {
      previous_error_handler = XSetErrorHandler(route_protocol_error);
      previous_io_error_handler = XSetIOErrorHandler(route_connection_loss);
    });
    std::lock_guard lock(mutex);
    connections[connection->display_] = connection;
  }

  void remove(X11Connection* connection) {
    std::lock_guard lock(mutex);
    // The address may already belong to a connection opened since.
    auto it = connections.find(connection->display_);
    if (it != connections.end() && it->second == connection) connections.erase(it);
  }
};

std::unique_ptr<X11Connection> X11Connection::open(const char* name) {
  Display* display = XOpenDisplay(name);
  if (!display) return nullptr;
  return std::unique_ptr<X11Connection>(new X11Connection(display));
}

X11Connection::X11Connection(Display* display) : display_(display) {
  X11ErrorRoutes::get().add(this);
  XSetIOErrorExitHandler(display_, X11ErrorRoutes::mark_lost, this);
}

X11Connection::~X11Connection() {
  // A broken connection is closed too, or Xlib's display and its buffers
  // would be lost with it: the lost mark's exit handler returns, so closing
  // only raises the same error once more. Errors raised while closing still
  // count here.
  XCloseDisplay(display_);
  X11ErrorRoutes::get().remove(this);
}

}  // namespace mirrant
