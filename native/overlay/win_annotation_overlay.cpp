/*
 * Shows strokes on Windows in a layered window that covers just their raster. show() and clear()
 * queue a task for the overlay thread and block until it answers; that thread changes strokes_,
 * redraws, and sets a timer for the next fade step. control_ is a message-only window that
 * receives the task messages and the timer, while window_ carries the picture and exists only
 * while there is something to draw. mutex_ guards tasks_ and finished_.
 */
#include "overlay/annotation_overlay.h"
#include "overlay/stroke_raster.h"
#include "overlay/stroke_set.h"
#include "overlay/win_overlay_window.h"

#include <algorithm>
#include <chrono>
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

// 40 ms a frame is 25 a second, so a fade of one second takes about 25 steps.
constexpr std::chrono::milliseconds kFadeFrame{40};
constexpr UINT kRunTasks = WM_APP + 1;
constexpr UINT_PTR kTimer = 1;
// Keeps the window out of screen captures (Windows 10 2004 and later), so
// the viewer is not sent back a copy of what it drew itself.
constexpr DWORD kExcludeFromCapture = 0x00000011;

// Call it straight after the failing call, before another API call can replace the thread's error
// code.
std::string last_error(const char* call) {
  return std::string(call) + " failed with error " + std::to_string(GetLastError());
}

// Everything that touches the window runs on one thread of its own, with
// its own message loop, which also redraws fades; the callers' thread only
// hands it work and waits.
class WinAnnotationOverlay final : public AnnotationOverlay {
 public:
  // Waits until the thread reports on control_, so that post() has a window to send to once
  // construction succeeds.
  WinAnnotationOverlay() {
    std::promise<bool> started;
    auto ready = started.get_future();
    thread_ = std::thread([this, &started] { run(started); });
    if (!ready.get()) {
      // Joined here because destroying a joinable std::thread ends the program; failed_ then keeps
      // the destructor from joining again.
      thread_.join();
      failed_ = true;
    }
  }

  ~WinAnnotationOverlay() override {
    if (failed_) return;
    // Windows lets only the creating thread destroy a window, so this is posted. Destroying
    // control_ brings WM_DESTROY, which ends the message loop and lets the join return.
    post([this] {
      destroy_window();
      DestroyWindow(control_);
    });
    thread_.join();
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

  // The task refers to this call's locals, which stay alive because answer.get() blocks until the
  // result is set. Calling it from the overlay thread would make that thread wait for itself.
  std::optional<OverlayError> call(std::function<std::optional<OverlayError>()> work) {
    if (failed_) return OverlayError::Os("the overlay thread could not start");
    std::promise<std::optional<OverlayError>> result;
    auto answer = result.get_future();
    if (!post([&] { result.set_value(work()); })) return OverlayError::Os("the overlay thread has ended");
    return answer.get();
  }

  bool post(Task task) {
    {
      std::lock_guard lock(mutex_);
      // Tested under the lock under which run() sets it, so a task is either refused here or still
      // in the queue that run() empties at the end.
      if (finished_) return false;
      tasks_.push_back(std::move(task));
    }
    PostMessageW(control_, kRunTasks, 0, 0);
    return true;
  }

  static LRESULT CALLBACK control_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<WinAnnotationOverlay*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && message == kRunTasks) {
      self->run_tasks();
      return 0;
    }
    if (self && message == WM_TIMER && wparam == kTimer) {
      self->tick();
      return 0;
    }
    if (message == WM_DESTROY) {
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  void run(std::promise<bool>& started) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW overlay_class{};
    overlay_class.cbSize = sizeof overlay_class;
    // The picture's window needs no handling of its own; tasks and the timer go to control_.
    overlay_class.lpfnWndProc = DefWindowProcW;
    overlay_class.hInstance = instance;
    overlay_class.lpszClassName = kOverlayWindowClass;
    // A second overlay in the process finds the class already there.
    RegisterClassExW(&overlay_class);
    control_ = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (!control_) {
      started.set_value(false);
      return;
    }
    // Set before the procedure is replaced, so control_procedure finds the object from its first
    // message on.
    SetWindowLongPtrW(control_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(control_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&control_procedure));
    started.set_value(true);

    MSG message;
    // GetMessageW returns 0 for WM_QUIT and -1 on an error; both end the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    std::deque<Task> left;
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
      left.swap(tasks_);
    }
    // Tasks that came too late for the loop still run, as their callers would otherwise wait
    // forever.
    for (Task& task : left) task();
  }

  void run_tasks() {
    std::deque<Task> tasks;
    {
      std::lock_guard lock(mutex_);
      // The queue is taken in one go and run without the lock, so drawing does not hold up post().
      // One message may serve several tasks; a later one then finds the queue empty.
      tasks.swap(tasks_);
    }
    for (Task& task : tasks) task();
  }

  void tick() {
    auto now = Clock::now();
    // A stroke that has just expired needs one more redraw to disappear, even when no other is
    // fading. Otherwise the picture is unchanged and only the timer is set again.
    if (strokes_.expire(now) || strokes_.fading(now)) {
      render();
    } else {
      schedule();
    }
  }

  // The next wake-up: a fade frame while one runs, else the next fade's start or end.
  void schedule() {
    auto now = Clock::now();
    if (strokes_.fading(now)) {
      // Setting a timer with the same window and id replaces the earlier one, so at most one is
      // pending.
      SetTimer(control_, kTimer, static_cast<UINT>(kFadeFrame.count()), nullptr);
      return;
    }
    auto next = strokes_.next_change(now);
    if (!next) {
      KillTimer(control_, kTimer);
      return;
    }
    // Rounded up so the timer is not asked to fire before the change: 9,999.2 ms left becomes
    // 10,000.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    SetTimer(control_, kTimer, static_cast<UINT>(std::max<long long>(USER_TIMER_MINIMUM, wait)), nullptr);
  }

  std::optional<OverlayError> render() {
    auto error = draw();
    // Runs even when drawing failed, so fades go on and the next tick can draw again.
    schedule();
    return error;
  }

  std::optional<OverlayError> draw() {
    // The virtual screen's origin is negative when a monitor lies left of or above the primary
    // one. The raster counts from 0, so update_layered adds the origin back.
    int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    int width = GetSystemMetrics(SM_CXVIRTUALSCREEN), height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    auto shown = strokes_.visible(Clock::now());
    StrokeRaster raster = rasterize_strokes(shown, width, height);
    if (raster.empty()) {
      destroy_window();
      return std::nullopt;
    }
    if (!window_) {
      // Created without a size; UpdateLayeredWindow later sets position, size and picture
      // together.
      window_ = CreateWindowExW(kOverlayExStyle, kOverlayWindowClass, kOverlayWindowTitle, kOverlayStyle, 0,
                                0, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
      if (!window_) return OverlayError::Os(last_error("CreateWindowExW"));
      SetWindowDisplayAffinity(window_, kExcludeFromCapture);
    }
    return update_layered(raster, left, top);
  }

  std::optional<OverlayError> update_layered(const StrokeRaster& raster, int desktop_left, int desktop_top) {
    const PixelRect& rect = raster.rect;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = rect.width;
    info.bmiHeader.biHeight = -rect.height;  // top-down rows, as the raster has them
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    std::optional<OverlayError> error;
    if (!bitmap || !bits) {
      // The error text is built before the clean-up calls below, which could change the error
      // code.
      error = OverlayError::Os(last_error("CreateDIBSection"));
    } else {
      // Premultiplied 0xAARRGGBB in memory order is the BGRA a 32-bit DIB holds.
      std::memcpy(bits, raster.pixels.data(), raster.pixels.size() * sizeof(std::uint32_t));
      HGDIOBJ previous = SelectObject(memory, bitmap);
      POINT position{desktop_left + rect.left, desktop_top + rect.top};
      SIZE size{rect.width, rect.height};
      POINT origin{0, 0};
      // The constant alpha of 255 leaves transparency to the pixels alone, which already carry
      // each stroke's opacity.
      BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
      if (!UpdateLayeredWindow(window_, screen, &position, &size, memory, &origin, 0, &blend, ULW_ALPHA)) {
        error = OverlayError::Os(last_error("UpdateLayeredWindow"));
      }
      // A bitmap cannot be deleted while it is selected into a device context, so the previous one
      // goes back first.
      SelectObject(memory, previous);
      DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (!error) {
      // Shown without activation, and back on top of any topmost window opened since.
      SetWindowPos(window_, HWND_TOPMOST, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    }
    return error;
  }

  void destroy_window() {
    if (!window_) return;
    DestroyWindow(window_);
    // Cleared so that the next draw() with something to show creates a new window.
    window_ = nullptr;
  }

  std::thread thread_;
  // Written only in the constructor, after the thread has been joined, so it is read without the
  // lock.
  bool failed_ = false;
  HWND control_ = nullptr;
  std::mutex mutex_;
  std::deque<Task> tasks_;
  bool finished_ = false;

  // The overlay thread's own.
  StrokeSet strokes_;
  HWND window_ = nullptr;
};

}  // namespace

std::unique_ptr<AnnotationOverlay> AnnotationOverlay::create() {
  return std::make_unique<WinAnnotationOverlay>();
}

}  // namespace mirrant
