// The host's screen for the picture benchmark: one override-redirect window
// over the whole X screen showing a page of text-like glyphs, an optional
// moving region and a frame counter drawn as two rows of blocks (the counter's
// bits and, below them, their complement), redrawn every 16 ms. After each
// redraw the X server is synchronised and the time (CLOCK_REALTIME, ms) is
// printed with the counter value: "c <counter> <ms>".
//
// Commands on stdin, one per line:
//   motion 0|1     stop or start the moving region
//   run 0|1        stop or start the counter (0 leaves the screen static)
//   dump <file>    write the whole screen as binary PPM, then print "dumped"
//   quit
// Usage: scene <block px> <bits>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static unsigned long rgb(Display *d, int r, int g, int b) {
  XColor c = {0};
  c.red = r * 257;
  c.green = g * 257;
  c.blue = b * 257;
  XAllocColor(d, DefaultColormap(d, DefaultScreen(d)), &c);
  return c.pixel;
}

// A page of "text": lines of 6x10 glyph cells, each glyph a fixed random 5x8
// pattern of one-pixel strokes, black on white, with ragged line ends.
static void draw_text_page(Display *d, Drawable p, GC gc, int x0, int y0, int w, int h) {
  unsigned seed = 12345;
  unsigned char glyphs[64][8];
  for (int g = 0; g < 64; g++)
    for (int r = 0; r < 8; r++) {
      seed = seed * 1103515245u + 12345u;
      glyphs[g][r] = (seed >> 16) & 0x1f;
    }
  XPoint *pts = malloc(sizeof(XPoint) * 65536);
  int n = 0;
  for (int ly = y0; ly + 10 <= y0 + h; ly += 14) {
    seed = seed * 1103515245u + 12345u;
    int line_w = w - (int)((seed >> 16) % (unsigned)(w / 3 + 1));
    for (int cx = x0; cx + 6 <= x0 + line_w; cx += 6) {
      seed = seed * 1103515245u + 12345u;
      unsigned g = (seed >> 16) % 80;
      if (g >= 64) continue;  // a space
      for (int r = 0; r < 8; r++)
        for (int b = 0; b < 5; b++)
          if (glyphs[g][r] & (1 << b)) {
            pts[n].x = (short)(cx + b);
            pts[n].y = (short)(ly + r);
            if (++n == 65536) {
              XDrawPoints(d, p, gc, pts, n, CoordModeOrigin);
              n = 0;
            }
          }
    }
  }
  if (n) XDrawPoints(d, p, gc, pts, n, CoordModeOrigin);
  free(pts);
}

static void dump(Display *d, Window root, int w, int h, const char *file) {
  XImage *img = XGetImage(d, root, 0, 0, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
  FILE *f = fopen(file, "wb");
  if (img && f) {
    fprintf(f, "P6\n%d %d\n255\n", w, h);
    unsigned char *row = malloc((size_t)w * 3);
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        unsigned long px = XGetPixel(img, x, y);
        row[x * 3] = (px >> 16) & 0xff;
        row[x * 3 + 1] = (px >> 8) & 0xff;
        row[x * 3 + 2] = px & 0xff;
      }
      fwrite(row, 1, (size_t)w * 3, f);
    }
    free(row);
  }
  if (f) fclose(f);
  if (img) XDestroyImage(img);
  printf("dumped\n");
  fflush(stdout);
}

int main(int argc, char **argv) {
  int block = argc > 1 ? atoi(argv[1]) : 24;
  int bits = argc > 2 ? atoi(argv[2]) : 16;
  Display *d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "cannot open display\n");
    return 1;
  }
  int scr = DefaultScreen(d);
  Window root = RootWindow(d, scr);
  int w = DisplayWidth(d, scr), h = DisplayHeight(d, scr);
  XSetWindowAttributes attrs = {0};
  attrs.override_redirect = True;
  attrs.background_pixel = WhitePixel(d, scr);
  Window win = XCreateWindow(d, root, 0, 0, (unsigned)w, (unsigned)h, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
  XMapRaised(d, win);
  GC gc = XCreateGC(d, win, 0, NULL);
  unsigned long black = BlackPixel(d, scr), white = WhitePixel(d, scr);

  // The static page, drawn once into a pixmap and copied on every expose.
  Pixmap page = XCreatePixmap(d, win, (unsigned)w, (unsigned)h, (unsigned)DefaultDepth(d, scr));
  XSetForeground(d, gc, white);
  XFillRectangle(d, page, gc, 0, 0, (unsigned)w, (unsigned)h);
  XSetForeground(d, gc, rgb(d, 32, 64, 128));
  XFillRectangle(d, page, gc, 0, h - 40, (unsigned)w, 40);  // a task bar
  XSetForeground(d, gc, black);
  int counter_h = 2 * block;
  draw_text_page(d, page, gc, 40, counter_h + 40, w - 80, h - counter_h - 120);
  XCopyArea(d, page, win, gc, 0, 0, (unsigned)w, (unsigned)h, 0, 0);

  // The moving region: a quarter of the screen's area, coloured bars that
  // scroll by 7 px per redraw.
  int mw = w / 2, mh = h / 2, mx = w - mw - 40, my = counter_h + 60;
  unsigned long bar_colors[6] = {rgb(d, 220, 40, 40), rgb(d, 40, 180, 60), rgb(d, 40, 80, 220),
                                 rgb(d, 240, 200, 30), rgb(d, 30, 30, 30), rgb(d, 230, 230, 230)};
  int motion = 1, run = 1;
  unsigned counter = 0;
  char line[4096];
  size_t have = 0;

  XSync(d, False);
  printf("ready %d %d\n", w, h);
  fflush(stdout);
  double next = now_ms();
  for (;;) {
    double wait = next - now_ms();
    struct pollfd pfd = {0, POLLIN, 0};
    int pr = poll(&pfd, 1, wait > 0 ? (int)wait : 0);
    if (pr > 0) {
      ssize_t got = read(0, line + have, sizeof line - 1 - have);
      if (got <= 0) break;
      have += (size_t)got;
      line[have] = 0;
      char *nl;
      while ((nl = strchr(line, '\n'))) {
        *nl = 0;
        if (!strncmp(line, "motion ", 7)) motion = atoi(line + 7);
        else if (!strncmp(line, "run ", 4)) run = atoi(line + 4);
        else if (!strncmp(line, "dump ", 5)) dump(d, root, w, h, line + 5);
        else if (!strcmp(line, "quit")) return 0;
        size_t used = (size_t)(nl - line) + 1;
        memmove(line, nl + 1, have - used + 1);
        have -= used;
      }
      continue;
    }
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == Expose) XCopyArea(d, page, win, gc, 0, 0, (unsigned)w, (unsigned)h, 0, 0);
    }
    if (now_ms() < next) continue;
    next += 16.0;
    if (now_ms() > next + 100) next = now_ms() + 16.0;  // fell far behind: start again
    if (!run) continue;
    counter++;
    if (motion) {
      int off = (int)((counter * 7) % 120);
      for (int x = -120; x < mw; x += 20) {
        int bx = x + off, bw = 20;
        if (bx < 0) {
          bw += bx;
          bx = 0;
        }
        if (bx + bw > mw) bw = mw - bx;
        if (bw <= 0) continue;
        XSetForeground(d, gc, bar_colors[((x + 120) / 20) % 6]);
        XFillRectangle(d, win, gc, mx + bx, my, (unsigned)bw, (unsigned)mh);
      }
    }
    for (int b = 0; b < bits; b++) {
      int on = (counter >> (bits - 1 - b)) & 1;
      XSetForeground(d, gc, on ? white : black);
      XFillRectangle(d, win, gc, b * block, 0, (unsigned)block, (unsigned)block);
      XSetForeground(d, gc, on ? black : white);
      XFillRectangle(d, win, gc, b * block, block, (unsigned)block, (unsigned)block);
    }
    XSync(d, False);
    printf("c %u %.3f\n", counter & ((1u << bits) - 1), now_ms());
    fflush(stdout);
  }
  return 0;
}
