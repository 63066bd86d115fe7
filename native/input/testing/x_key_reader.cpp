/*
 * Opens a focused X window and turns the key presses it gets into UTF-8 text. Opening goes from
 * display to window to input method to input context, and the destructor releases them in reverse.
 * Both read methods call pump to drain queued events into typed_, differ only in when they stop,
 * then hand typed_ over and leave it empty.
 */
#include "input/testing/x_key_reader.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <clocale>
#include <cstdlib>
#include <thread>
#include <utility>

namespace mirrant::testing {

struct XKeyReader::Parts {
  Display* display = nullptr;
  Window window = 0;
  XIM im = nullptr;
  XIC ic = nullptr;
};

std::unique_ptr<XKeyReader> XKeyReader::open(const char* display_name) {
  // The lookup speaks UTF-8 whatever the test's own locale, and no input
  // method server of the machine takes part.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  setenv("XMODIFIERS", "@im=none", 1);
  XSetLocaleModifiers("@im=none");
  auto parts = std::make_unique<Parts>();
  parts->display = XOpenDisplay(display_name);
  if (!parts->display) return nullptr;
  Display* display = parts->display;
  parts->window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
  XStoreName(display, parts->window, "key reader");
  XSelectInput(display, parts->window, KeyPressMask | KeyReleaseMask | FocusChangeMask);
  XMapRaised(display, parts->window);
  XSync(display, False);
  // XOpenIM uses the locale and modifiers in force, so both are set before this.
  parts->im = XOpenIM(display, nullptr, nullptr, nullptr);
  if (parts->im) {
    parts->ic = XCreateIC(parts->im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                          parts->window, XNFocusWindow, parts->window, nullptr);
  }
  // Without an input method ic stays null too, so this one check covers both failures.
  if (!parts->ic) {
    if (parts->im) XCloseIM(parts->im);
    XCloseDisplay(display);
    return nullptr;
  }
  XSetICFocus(parts->ic);
  // Without a window manager nobody else gives the focus away.
  for (int attempt = 0; attempt < 50; ++attempt) {
    XWindowAttributes attributes;
    XGetWindowAttributes(display, parts->window, &attributes);
    // Setting the focus to a window that is not viewable raises BadMatch, hence up to 50 tries 10
    // ms apart.
    if (attributes.map_state == IsViewable) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XSetInputFocus(display, parts->window, RevertToParent, CurrentTime);
  XSync(display, False);
  return std::unique_ptr<XKeyReader>(new XKeyReader(std::move(parts)));
}

XKeyReader::XKeyReader(std::unique_ptr<Parts> parts) : parts_(std::move(parts)), display_(parts_->display) {
}

XKeyReader::~XKeyReader() {
  XDestroyIC(parts_->ic);
  XCloseIM(parts_->im);
  XDestroyWindow(display_, parts_->window);
  XCloseDisplay(display_);
}

void XKeyReader::pump() {
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    // The input method may consume an event, such as a dead key, which then types nothing itself.
    if (XFilterEvent(&event, None) || event.type != KeyPress) continue;
    char buffer[64];
    KeySym keysym = NoSymbol;
    Status status = 0;
    int length = Xutf8LookupString(parts_->ic, &event.xkey, buffer, sizeof buffer, &keysym, &status);
    // On XBufferOverflow the length is the size needed, not bytes written, so only these two
    // statuses may append.
    if ((status == XLookupChars || status == XLookupBoth) && length > 0) typed_.append(buffer, length);
  }
}

std::string XKeyReader::read_until(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    pump();
    // Compares byte counts, not content: waiting for "é" ends after any two bytes.
    if (typed_.size() >= text.size() || std::chrono::steady_clock::now() >= deadline) break;
    pollfd descriptor{ConnectionNumber(display_), POLLIN, 0};
    // The short timeout lets the loop recheck the deadline while no key arrives.
    poll(&descriptor, 1, 10);
  }
  return std::exchange(typed_, {});
}

std::string XKeyReader::read_for(std::chrono::milliseconds settle) {
  const auto deadline = std::chrono::steady_clock::now() + settle;
  while (std::chrono::steady_clock::now() < deadline) {
    pump();
    pollfd descriptor{ConnectionNumber(display_), POLLIN, 0};
    poll(&descriptor, 1, 10);
  }
  // Picks up events that came in during the last poll.
  pump();
  return std::exchange(typed_, {});
}

}  // namespace mirrant::testing
