#!/usr/bin/env node
// Input latency with the real native host: from the viewer's pointer event
// over the remote picture to the pointer motion the native host injects into
// its X display. Xvfb, the signaling server on 127.0.0.1:8787 (the only
// address the native page talks to) and the native host come from the
// end-to-end harness; a browser viewer in headless Chromium asks for a
// session and the host accepts on its own window with the keyboard.
//
// The host's side is observed from outside the product: a small XInput2
// client (compiled here from the source below) listens for raw pointer motion
// on the root window of the host's display and stamps every motion with the
// system's real-time clock when it arrives. The viewer's side is the pointer
// event's own timeStamp on the page's clock (performance.timeOrigin + timeStamp);
// the page clock's offset from the system clock is measured at Date.now()
// tick edges and removed.
//
// Usage: MIRRANT_BUILD_DIR=build-shots node bench/input/native.mjs [--moves N] [--interval-ms M]
// Needs: Xvfb, xdotool, a C compiler and the X11/XInput2 headers (libx11-dev, libxi-dev).
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import {
  createNativeWorld,
  pictureRect,
  sessionScreen,
  sleep,
  waitForRemoteVideo,
  waitUntil,
  which,
} from "../../e2e/harness/index.mjs";
import { fmt, machineLine, numberOption, pageClockOffset, percentile } from "../session/stats.mjs";

const MOVES = numberOption("--moves", 1000);
const INTERVAL_MS = numberOption("--interval-ms", 4);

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
    if (e.xcookie.type != GenericEvent || e.xcookie.extension != op || !XGetEventData(d, &e.xcookie)) continue;
    if (e.xcookie.evtype == XI_RawMotion) {
      XIRawEvent *r = e.xcookie.data;
      double v[2] = { -1, -1 };
      for (int i = 0, k = 0; i < r->valuators.mask_len * 8 && i < 2; i++)
        if (XIMaskIsSet(r->valuators.mask, i)) v[i] = r->valuators.values[k++];
      printf("%.3f %.1f %.1f\n", ts.tv_sec * 1e3 + ts.tv_nsec / 1e6, v[0], v[1]);
      fflush(stdout);
    }
    XFreeEventData(d, &e.xcookie);
  }
}
`;

function buildListener() {
  const cc = which("cc") ?? which("gcc");
  if (!cc) throw new Error("no C compiler on PATH (apt-get install gcc)");
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "mirrant-bench-xi2-"));
  fs.writeFileSync(path.join(dir, "listener.c"), LISTENER_C);
  const bin = path.join(dir, "listener");
  execFileSync(cc, ["-O2", "-o", bin, path.join(dir, "listener.c"), "-lXi", "-lX11"], { stdio: "inherit" });
  return { bin, dir };
}

/** Starts the listener on `display`; every motion lands in `motions` as { t, x, y }. */
async function startListener(bin, display) {
  const proc = spawn(bin, [], { env: { ...process.env, DISPLAY: display }, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  proc.stderr.on("data", (d) => (stderr += d));
  const motions = [];
  const lines = readline.createInterface({ input: proc.stdout });
  const ready = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`XInput2 listener not ready: ${stderr}`)), 10_000);
    proc.once("exit", (code) => reject(new Error(`XInput2 listener exited (${code}): ${stderr}`)));
    lines.on("line", (line) => {
      if (line === "ready") {
        clearTimeout(timer);
        resolve(undefined);
        return;
      }
      const [t, x, y] = line.split(" ").map(Number);
      motions.push({ t, x, y });
    });
  });
  await ready;
  return {
    motions,
    stop() {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill("SIGTERM");
    },
  };
}

// The server runs on a free port of its own, which the app is given.
const startWorld = () => createNativeWorld({});

async function main() {
  console.log(`Native input latency benchmark — ${machineLine()}`);
  const listenerBuild = buildListener();
  let listener = null;
  const world = await startWorld();
  try {
    const { viewer, xserver } = world;
    const hostId = await world.hostDeskId();
    await world.requestAndAcceptOnNativeWindow(hostId);
    await sessionScreen(viewer.page).waitFor({ timeout: 30_000 });
    await waitForRemoteVideo(viewer.page, 40_000);
    await viewer.page.getByRole("button", { name: "Control Active" }).waitFor({ timeout: 15_000 });

    listener = await startListener(listenerBuild.bin, xserver.display);
    await viewer.page.evaluate(() => {
      // The page sends a move from whichever of pointerrawupdate and
      // pointermove reaches it first; both carry the event's own timeStamp.
      window.__benchMoves = [];
      const byStamp = new Map();
      const stamp = (e) => {
        if (byStamp.has(e.timeStamp)) return;
        const rec = {
          t: performance.timeOrigin + e.timeStamp,
          handled: performance.timeOrigin + performance.now(),
          x: e.clientX,
          y: e.clientY,
        };
        byStamp.set(e.timeStamp, rec);
        if (byStamp.size > 64) byStamp.delete(byStamp.keys().next().value);
        window.__benchMoves.push(rec);
      };
      window.addEventListener("pointerrawupdate", stamp, true);
      window.addEventListener("pointermove", stamp, true);
    });
    const rect = await pictureRect(viewer.page);
    const toScreen = (clientX, clientY) => ({
      x: ((clientX - rect.left) / rect.width) * xserver.width,
      y: ((clientY - rect.top) / rect.height) * xserver.height,
    });

    // Warm up until moves reach the X server, then measure.
    for (let i = 0; i < 50; i++)
      await viewer.page.mouse.move(rect.left + rect.width * (0.1 + i / 100), rect.top + rect.height * 0.5);
    await waitUntil(
      () => listener.motions.length,
      (n) => n > 0,
      { timeoutMs: 15_000, what: "the first injected X motion" },
    );
    await sleep(1000);
    await viewer.page.evaluate(() => (window.__benchMoves.length = 0));
    const firstMotion = listener.motions.length;

    for (let i = 0; i < MOVES; i++) {
      // a distinct position for every move, on a spiral inside the picture
      const fx = 0.5 + 0.4 * Math.cos(i * 0.37) * ((i % 97) / 97);
      const fy = 0.5 + 0.4 * Math.sin(i * 0.37) * ((i % 89) / 89);
      await viewer.page.mouse.move(rect.left + rect.width * fx, rect.top + rect.height * fy);
      if (INTERVAL_MS > 0) await sleep(INTERVAL_MS);
    }
    await waitUntil(
      () => listener.motions.length - firstMotion,
      (n) => n >= MOVES,
      { timeoutMs: 15_000, what: "every injected motion" },
    ).catch(() => undefined);
    await sleep(500);
    const offset = await pageClockOffset(viewer.page);

    const moves = await viewer.page.evaluate(() => window.__benchMoves);
    const motions = listener.motions.slice(firstMotion);
    // Pair in order, and only where the X pointer went where the viewer pointed.
    const TOLERANCE_PX = 3;
    const fromEvent = [];
    const fromHandler = [];
    let j = 0;
    let unmatched = 0;
    for (const move of moves) {
      const want = toScreen(move.x, move.y);
      let k = j;
      while (
        k < motions.length &&
        k < j + 20 &&
        !(Math.abs(motions[k].x - want.x) <= TOLERANCE_PX && Math.abs(motions[k].y - want.y) <= TOLERANCE_PX)
      )
        k++;
      if (k >= motions.length || k >= j + 20) {
        unmatched++;
        continue;
      }
      const hostT = motions[k].t + offset.offset; // on the viewer page's clock
      fromEvent.push(hostT - move.t);
      fromHandler.push(hostT - move.handled);
      j = k + 1;
    }
    console.log(
      `moves sent ${MOVES}, pointer events seen ${moves.length}, X raw motions ${motions.length}, paired by position ${fromEvent.length}, unmatched ${unmatched}`,
    );
    console.log(
      `page clock − system clock ${fmt(offset.offset, 3)} ms (spread ${fmt(offset.spread, 3)} ms over 40 Date.now() steps)`,
    );
    console.log(
      `pointer event timestamp → X motion on the host display: p50 ${fmt(percentile(fromEvent, 50), 3)} ms, p99 ${fmt(percentile(fromEvent, 99), 3)} ms, max ${fmt(Math.max(...fromEvent), 3)} ms`,
    );
    console.log(
      `viewer listener → X motion on the host display:         p50 ${fmt(percentile(fromHandler, 50), 3)} ms, p99 ${fmt(percentile(fromHandler, 99), 3)} ms`,
    );
    console.log(
      `cores ${os.cpus().length}, load average after ${os
        .loadavg()
        .map((l) => l.toFixed(1))
        .join(" ")}`,
    );
  } catch (err) {
    await world.saveLogs("bench-input-native").catch(() => undefined);
    throw err;
  } finally {
    listener?.stop();
    await world.stop();
    fs.rmSync(listenerBuild.dir, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
