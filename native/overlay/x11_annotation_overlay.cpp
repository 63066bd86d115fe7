/*
 * Draws strokes on an X11 desktop in one borderless window that takes no input. show and clear
 * each queue a task for the overlay thread and block until it has run render, which rebuilds the
 * raster from the stroke set and creates, moves, shapes, repaints or destroys the window. Between
 * tasks the same thread sleeps in poll until the eventfd, the X socket or the next fade step wakes
 * it. Once the connection is lost, the thread lives on only to answer calls with an error. The
 * factory returns a refusing overlay when the display or its SHAPE support is unusable.
 */
#include "overlay/x11_annotation_overlay.h"

#include "overlay/stroke_raster.h"
#include "overlay/stroke_set.h"
#include "x11/x11_connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <bit>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace mirrant {
namespace {

using Clock = StrokeSet::Clock;

// How often a fade is redrawn: smooth enough for a second's fade, cheap.
constexpr std::chrono::milliseconds kFadeFrame{40};

const char* kLostConnection = "the X server connection was lost";

// Everything that touches the X connection runs on one thread of its own,
// which also redraws fades, repaints exposed parts and keeps the window on
// top between calls; the callers' thread only hands it work and waits.
class X11AnnotationOverlay final : public AnnotationOverlay {
 public:
  X11AnnotationOverlay(std::unique_ptr<X11Connection> connection, int wake_fd, FadeTiming timing)
      : connection_(std::move(connection)),
        display_(connection_->get()),
        wake_fd_(wake_fd),
        strokes_(timing) {
    screen_ = DefaultScreen(display_);
    root_ = RootWindow(display_, screen_);
    // Another client mapping or restacking a window is the cue to go back
    // on top of it.
    XSelectInput(display_, root_, SubstructureNotifyMask);
    XFlush(display_);
    // Started last, when the members it uses are set; from here on only that thread uses the
    // connection.
    thread_ = std::thread([this] { run(); });
  }

  ~X11AnnotationOverlay() override {
    // Setting the flag as a task keeps it on the overlay thread and wakes poll. The descriptor is
    // closed only after the join, because the thread polls it until it ends.
    post([this] { stopping_ = true; });
    thread_.join();
    close(wake_fd_);
  }

  std::optional<OverlayError> show(OverlayStroke stroke) override {
    return call([this, &stroke] {
      strokes_.add(std::move(stroke), Clock::now());
      return render();
    });
  }

  std::optional<OverlayError> clear() override {
    return call([this] {
      strokes_.clear();
      return render();
    });
  }

 private:
  using Task = std::function<void()>;

  // Runs work on the overlay thread and returns its answer. Capturing locals by reference holds
  // because this call blocks until the promise is set. It must not be called from the overlay
  // thread, which would then wait for itself.
  std::optional<OverlayError> call(std::function<std::optional<OverlayError>()> work) {
    std::promise<std::optional<OverlayError>> result;
    auto answer = result.get_future();
    if (!post([&] { result.set_value(dead_ ? OverlayError::Os(kLostConnection) : work()); })) {
      return OverlayError::Os(kLostConnection);
    }
    return answer.get();
  }

  // False once the thread has ended and runs nothing more.
  bool post(Task task) {
    {
      std::lock_guard lock(mutex_);
      if (finished_) return false;
      tasks_.push_back(std::move(task));
    }
    // The task is queued before the wake-up is written, so a thread woken by it finds the task.
    // Writes add up in the eventfd's counter, so several posts may cause a single wake-up.
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = write(wake_fd_, &one, sizeof one);
    return true;
  }

  void run() {
    while (!stopping_) {
      // Tasks come before events, so what a task's XSync has already read into Xlib's queue, where
      // poll cannot see it, is handled before the wait.
      run_tasks();
      if (stopping_) break;
      if (!dead_) handle_events();
      if (!dead_ && strokes_.expire(Clock::now())) render();
      if (!dead_ && composited_ && strokes_.fading(Clock::now())) render();
      wait(timeout_ms());
    }
    if (!dead_) destroy_window();
    std::deque<Task> left;
    {
      std::lock_guard lock(mutex_);
      // Set under the same lock as the swap: a concurrent post either lands in left and is
      // answered below, or sees finished_ and returns false. No caller is left waiting.
      finished_ = true;
      left.swap(tasks_);
    }
    // Callers still waiting get their answer.
    dead_ = true;
    for (Task& task : left) task();
  }

  void run_tasks() {
    std::deque<Task> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(tasks_);
    }
    for (Task& task : tasks) task();
  }

  int timeout_ms() const {
    if (dead_) return -1;
    auto now = Clock::now();
    if (composited_ && strokes_.fading(now)) return static_cast<int>(kFadeFrame.count());
    auto next = strokes_.next_change(now);
    if (!next) return -1;
    // Rounded up, and at least 1: 0.3 ms left becomes 1. Rounding down would give 0 and make the
    // loop spin, and a change already past could give a negative timeout, which poll takes as
    // endless.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    return static_cast<int>(std::max<long long>(1, wait));
  }

  void wait(int timeout) {
    // poll skips a negative descriptor, so a dead connection's socket cannot keep waking the loop.
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {dead_ ? -1 : ConnectionNumber(display_), POLLIN, 0}};
    if (poll(fds, 2, timeout) > 0 && (fds[0].revents & POLLIN)) {
      // Reading resets the counter to 0, however many posts raised it; otherwise poll would return
      // at once on the next pass.
      std::uint64_t count;
      [[maybe_unused]] auto got = read(wake_fd_, &count, sizeof count);
    }
  }

  void handle_events() {
    while (!connection_->lost() && XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (window_ == 0) continue;
      switch (event.type) {
        case Expose:
          // A count of 0 marks the last Expose of a series; paint redraws the whole window, so
          // once is enough.
          if (event.xexpose.window == window_ && event.xexpose.count == 0) paint();
          break;
        case MapNotify:
          // Raising the overlay is itself reported as a ConfigureNotify, so the window's own
          // events are left out in both cases.
          if (event.xmap.window != window_) XRaiseWindow(display_, window_);
          break;
        case ConfigureNotify:
          if (event.xconfigure.window != window_) XRaiseWindow(display_, window_);
          break;
        default:
          break;
      }
    }
    if (connection_->lost()) dead_ = true;
    if (!dead_) XFlush(display_);
  }

  // Brings the window in line with the strokes: gone without any, otherwise
  // sized to them, shaped, drawn and on top.
  std::optional<OverlayError> render() {
    if (connection_->lost()) {
      dead_ = true;
      return OverlayError::Os(kLostConnection);
    }
    unsigned errors_before = connection_->protocol_errors();
    auto shown = strokes_.visible(Clock::now());
    int width = 0, height = 0;
    desktop_size(width, height);
    // Visual and depth are fixed when a window is created, so a compositor that starts or stops
    // counts only from the next window on.
    if (!window_) choose_visual();
    // Without a compositor a pixel is either painted or not.
    if (!composited_) {
      for (VisibleStroke& stroke : shown) stroke.opacity = 1.0;
    }
    raster_ = rasterize_strokes(shown, width, height);
    if (raster_.empty()) {
      destroy_window();
    } else {
      const PixelRect& rect = raster_.rect;
      bool created = ensure_window(rect);
      if (!created) XMoveResizeWindow(display_, window_, rect.left, rect.top, rect.width, rect.height);
      // Shaped before the first map, so the window never appears as its full box. Painting waits
      // until after the map, because X drops what is drawn into an unmapped window.
      if (!composited_) shape_to_strokes();
      if (created)
        XMapRaised(display_, window_);
      else
        XRaiseWindow(display_, window_);
      paint();
    }
    // Requests are buffered and errors arrive later. After this round trip the server has handled
    // them all, so the error count can be compared and other clients already see the result.
    XSync(display_, False);
    if (connection_->lost()) {
      dead_ = true;
      return OverlayError::Os(kLostConnection);
    }
    if (connection_->protocol_errors() != errors_before) {
      return OverlayError::Os("the X server rejected drawing the strokes");
    }
    return std::nullopt;
  }

  void desktop_size(int& width, int& height) {
    // Asked each time: the screen grows and shrinks with its monitors.
    Window root;
    int x, y;
    unsigned w = 0, h = 0, border, depth;
    if (XGetGeometry(display_, root_, &root, &x, &y, &w, &h, &border, &depth)) {
      width = static_cast<int>(w);
      height = static_cast<int>(h);
    }
  }

  // A 32-bit visual blends translucent strokes, but only a running
  // compositor shows that; without one the window is shaped instead.
  void choose_visual() {
    std::string name = "_NET_WM_CM_S" + std::to_string(screen_);
    Atom selection = XInternAtom(display_, name.c_str(), False);
    XVisualInfo info;
    composited_ = XGetSelectionOwner(display_, selection) != 0 &&
                  XMatchVisualInfo(display_, screen_, 32, TrueColor, &info);
    if (composited_) {
      visual_ = info.visual;
      depth_ = 32;
    } else {
      visual_ = DefaultVisual(display_, screen_);
      depth_ = DefaultDepth(display_, screen_);
    }
  }

  bool ensure_window(const PixelRect& rect) {
    if (window_) return false;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = ExposureMask;
    // No background, so the server leaves exposed areas alone until paint fills them. The border
    // pixel and the colormap below are needed when the depth differs from the root's: the
    // defaults, taken from the parent, would make XCreateWindow fail with BadMatch.
    attributes.background_pixmap = 0;
    attributes.border_pixel = 0;
    unsigned long mask = CWOverrideRedirect | CWEventMask | CWBackPixmap | CWBorderPixel;
    if (composited_) {
      colormap_ = XCreateColormap(display_, root_, visual_, AllocNone);
      attributes.colormap = colormap_;
      mask |= CWColormap;
    }
    window_ = XCreateWindow(display_, root_, rect.left, rect.top, rect.width, rect.height, 0, depth_,
                            InputOutput, visual_, mask, &attributes);
    XStoreName(display_, window_, kOverlayWindowName);
    // An empty input region: the pointer and every click reach the windows below.
    XShapeCombineRectangles(display_, window_, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    return true;
  }

  void shape_to_strokes() {
    std::vector<PixelRect> runs = painted_runs(raster_);
    std::vector<XRectangle> rectangles;
    rectangles.reserve(runs.size());
    for (const PixelRect& run : runs) {
      rectangles.push_back({static_cast<short>(run.left), static_cast<short>(run.top),
                            static_cast<unsigned short>(run.width), static_cast<unsigned short>(run.height)});
    }
    // YXBanded tells the server that the rectangles are sorted by y, then x, in bands of equal top
    // and height, so painted_runs has to deliver them that way.
    XShapeCombineRectangles(display_, window_, ShapeBounding, 0, 0, rectangles.data(),
                            static_cast<int>(rectangles.size()), ShapeSet, YXBanded);
  }

  void paint() {
    if (!window_ || raster_.empty()) return;
    const PixelRect& rect = raster_.rect;
    XImage* image =
        XCreateImage(display_, visual_, depth_, ZPixmap, 0, nullptr, rect.width, rect.height, 32, 0);
    if (!image) return;
    // Allocated with calloc because XDestroyImage frees the pixel buffer along with the image.
    image->data =
        static_cast<char*>(std::calloc(static_cast<std::size_t>(image->bytes_per_line), rect.height));
    if (!image->data) {
      XDestroyImage(image);
      return;
    }
    // Rows are copied as they are when the image's layout is the raster's own.
    bool same_layout =
        image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 &&
        image->blue_mask == 0xFF &&
        image->byte_order == (std::endian::native == std::endian::little ? LSBFirst : MSBFirst);
    for (int y = 0; y < rect.height; ++y) {
      char* row = image->data + static_cast<std::size_t>(y) * image->bytes_per_line;
      for (int x = 0; x < rect.width; ++x) {
        std::uint32_t pixel = raster_.at(x, y);
        // An opaque window shows the colour itself, not its blend with black.
        if (depth_ != 32) pixel = unpremultiplied(pixel);
        if (same_layout) {
          std::memcpy(row + static_cast<std::size_t>(x) * 4, &pixel, 4);
        } else {
          XPutPixel(image, x, y, pixel);
        }
      }
    }
    XPutImage(display_, window_, gc_, image, 0, 0, 0, 0, rect.width, rect.height);
    XDestroyImage(image);
  }

  // Turns premultiplied colour back into plain colour: 0x80402000 has alpha 128, so 64 becomes 127
  // and 32 becomes 63, giving 0x7F3F00. Alpha 0 returns early to avoid dividing by zero, and the
  // cap at 255 covers a channel larger than its alpha.
  static std::uint32_t unpremultiplied(std::uint32_t pixel) {
    std::uint32_t alpha = pixel >> 24;
    if (alpha == 0 || alpha == 255) return pixel & 0xFFFFFF;
    std::uint32_t result = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
      result |= std::min<std::uint32_t>(255, ((pixel >> shift) & 0xFF) * 255 / alpha) << shift;
    }
    return result;
  }

  void destroy_window() {
    if (!window_) return;
    XFreeGC(display_, gc_);
    XDestroyWindow(display_, window_);
    if (colormap_) XFreeColormap(display_, colormap_);
    window_ = 0;
    colormap_ = 0;
    gc_ = nullptr;
    XSync(display_, False);
  }

  // Owns the display that display_ refers to, and is declared first because display_ is
  // initialized from it.
  std::unique_ptr<X11Connection> connection_;
  Display* display_;
  int wake_fd_;
  // The overlay thread's own, from here to the thread.
  StrokeSet strokes_;
  int screen_ = 0;
  Window root_ = 0;
  StrokeRaster raster_;
  bool stopping_ = false;
  bool dead_ = false;
  bool composited_ = false;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  Window window_ = 0;
  Colormap colormap_ = 0;
  GC gc_ = nullptr;

  // Guards tasks_ and finished_, which callers and the overlay thread share. The drawing state
  // needs no lock, as only the overlay thread uses it after construction.
  std::mutex mutex_;
  std::deque<Task> tasks_;
  bool finished_ = false;
  std::thread thread_;
};

std::string no_display_reason() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland) return "Wayland session without an X11 display";
  return "no X11 display (DISPLAY is not set)";
}

}  // namespace

std::unique_ptr<AnnotationOverlay> create_x11_annotation_overlay(const char* display_name,
                                                                 FadeTiming timing) {
  const char* name = display_name ? display_name : std::getenv("DISPLAY");
  if (!name || !*name) return std::make_unique<UnavailableOverlay>(no_display_reason());
  auto connection = X11Connection::open(name);
  if (!connection)
    return std::make_unique<UnavailableOverlay>(std::string("cannot open X11 display ") + name);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  // Input shapes came with version 1.1: 1 * 100 + 1 is 101 and passes, while 1.0 gives 100 and is
  // refused.
  if (!XShapeQueryExtension(connection->get(), &event_base, &error_base) ||
      !XShapeQueryVersion(connection->get(), &major, &minor) || major * 100 + minor < 101) {
    // Without input shapes the window would swallow the clicks meant for
    // the windows below.
    return std::make_unique<UnavailableOverlay>("the X server has no SHAPE extension with input shapes");
  }
  // Non-blocking, so reading it cannot hang the overlay thread, and closed on exec so that
  // programs started by this process do not inherit it. The overlay takes ownership and closes it.
  int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) return std::make_unique<UnavailableOverlay>("cannot create an event descriptor");
  return std::make_unique<X11AnnotationOverlay>(std::move(connection), wake_fd, timing);
}

std::unique_ptr<AnnotationOverlay> AnnotationOverlay::create() {
  return create_x11_annotation_overlay(nullptr);
}

}  // namespace mirrant
