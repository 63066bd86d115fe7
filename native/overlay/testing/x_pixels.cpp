// Reads colours of the root window of an X display, for journeys and
// benchmarks that check what the host's screen shows.
//
//   mirrant_x_pixels DISPLAY X,Y [X,Y ...]
//     prints "#rrggbb" for each point, one a line.
//   mirrant_x_pixels DISPLAY --wait '#rrggbb' X,Y
//     polls that point every millisecond; once it has the colour, prints the
//     wall-clock time in milliseconds since the epoch and exits 0. Prints
//     "ready" on its first look, and gives up after 30 s with exit code 1.
//   mirrant_x_pixels DISPLAY --wait-pointer X,Y
//     the same for the pointer coming within 3 px of that point.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

unsigned long pixel_at(Display* display, int x, int y) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return ~0ul;
  unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
  XDestroyImage(image);
  return pixel;
}

bool parse_point(const char* text, int& x, int& y) {
  return std::sscanf(text, "%d,%d", &x, &y) == 2;
}

bool pointer_near(Display* display, int x, int y) {
  Window root, child;
  int root_x = -1, root_y = -1, window_x, window_y;
  unsigned mask;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &window_x, &window_y,
                &mask);
  return std::abs(root_x - x) <= 3 && std::abs(root_y - y) <= 3;
}

// Polls `seen` every millisecond; prints the wall-clock time of the first
// yes and returns 0, or 1 after 30 s.
template <typename Check>
int wait_for(Check seen) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool announced = false;
  while (std::chrono::steady_clock::now() < deadline) {
    bool yes = seen();
    if (!announced) {
      std::printf("ready\n");
      std::fflush(stdout);
      announced = true;
    }
    if (yes) {
      auto now = std::chrono::system_clock::now().time_since_epoch();
      std::printf("%lld\n",
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DISPLAY X,Y ... | DISPLAY --wait '#rrggbb' X,Y\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(argv[1]);
  if (!display) {
    std::fprintf(stderr, "cannot open display %s\n", argv[1]);
    return 2;
  }
  if (std::string(argv[2]) == "--wait") {
    int x = 0, y = 0;
    if (argc != 5 || argv[3][0] != '#' || !parse_point(argv[4], x, y)) return 2;
    unsigned long want = std::strtoul(argv[3] + 1, nullptr, 16);
    return wait_for([&] { return pixel_at(display, x, y) == want; });
  }
  if (std::string(argv[2]) == "--wait-pointer") {
    int x = 0, y = 0;
    if (argc != 4 || !parse_point(argv[3], x, y)) return 2;
    return wait_for([&] { return pointer_near(display, x, y); });
  }
  for (int i = 2; i < argc; ++i) {
    int x = 0, y = 0;
    if (!parse_point(argv[i], x, y)) return 2;
    std::printf("#%06lx\n", pixel_at(display, x, y));
  }
  XCloseDisplay(display);
  return 0;
}
