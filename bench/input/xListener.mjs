// @ts-check
// The benchmarks' view of the host's X display from outside the product: a
// small XInput2 client, compiled here, that listens for raw pointer motion
// and raw key presses on the display's root window and stamps each with the
// system's real-time clock when it arrives.
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { which } from "../../e2e/harness/index.mjs";

// Raw motion is reported on the root window whatever window lies under the
// pointer, and for XTest's absolute moves its valuators are screen pixels.
const LISTENER_C = String.raw`
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <stdio.h>
#include <time.h>
int main(void) {
  Display *d = XOpenDisplay(NULL);
  if (!d) { fprintf(stderr, "cannot open display\n"); return 1; }
  int op, ev, err;
  if (!XQueryExtension(d, "XInputExtension", &op, &ev, &err)) { fprintf(stderr, "no XInputExtension\n"); return 2; }
  int major = 2, minor = 2;
  if (XIQueryVersion(d, &major, &minor) != Success) { fprintf(stderr, "no XInput2\n"); return 2; }
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {0};
  XISetMask(bits, XI_RawMotion);
  XISetMask(bits, XI_RawKeyPress);
  XIEventMask mask = { XIAllMasterDevices, sizeof bits, bits };
  XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
  XSync(d, False);
  printf("ready\n");
  fflush(stdout);
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    double t = ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
    if (e.xcookie.type != GenericEvent || e.xcookie.extension != op || !XGetEventData(d, &e.xcookie)) continue;
    XIRawEvent *r = e.xcookie.data;
    if (e.xcookie.evtype == XI_RawMotion) {
      double v[2] = { -1, -1 };
      for (int i = 0, k = 0; i < r->valuators.mask_len * 8 && i < 2; i++)
        if (XIMaskIsSet(r->valuators.mask, i)) v[i] = r->valuators.values[k++];
      printf("m %.3f %.1f %.1f\n", t, v[0], v[1]);
    }
    if (e.xcookie.evtype == XI_RawKeyPress) printf("k %.3f %d\n", t, r->detail);
    fflush(stdout);
    XFreeEventData(d, &e.xcookie);
  }
}
`;

/** Compiles the listener; remove `dir` when done. */
export function buildXListener() {
  const cc = which("cc") ?? which("gcc");
  if (!cc) throw new Error("no C compiler on PATH (apt-get install gcc)");
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "mirrant-bench-xi2-"));
  fs.writeFileSync(path.join(dir, "listener.c"), LISTENER_C);
  const bin = path.join(dir, "listener");
  execFileSync(cc, ["-O2", "-o", bin, path.join(dir, "listener.c"), "-lXi", "-lX11"], { stdio: "inherit" });
  return { bin, dir };
}

/**
 * Starts the listener on `display`; every motion lands in `motions` as
 * { t, x, y }, every key press in `keys` as { t, keycode }.
 * @param {string} bin
 * @param {string} display
 */
export async function startXListener(bin, display) {
  const proc = spawn(bin, [], { env: { ...process.env, DISPLAY: display }, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  proc.stderr.on("data", (d) => (stderr += d));
  /** @type {{ t: number, x: number, y: number }[]} */
  const motions = [];
  /** @type {{ t: number, keycode: number }[]} */
  const keys = [];
  const lines = readline.createInterface({ input: proc.stdout });
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`XInput2 listener not ready: ${stderr}`)), 10_000);
    proc.once("exit", (code) => reject(new Error(`XInput2 listener exited (${code}): ${stderr}`)));
    lines.on("line", (line) => {
      if (line === "ready") {
        clearTimeout(timer);
        resolve(undefined);
        return;
      }
      const [kind, ...fields] = line.split(" ");
      const [t, a, b] = fields.map(Number);
      if (kind === "m") motions.push({ t, x: a, y: b });
      else if (kind === "k") keys.push({ t, keycode: a });
    });
  });
  return {
    motions,
    keys,
    stop() {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill("SIGTERM");
    },
  };
}
