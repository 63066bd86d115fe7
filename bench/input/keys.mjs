#!/usr/bin/env node
// Key latency with the real native host, beside the pointer's in the same
// run: from the viewer's keydown (or pointer event) over the remote picture
// to the key press (or pointer motion) the native host injects into its X
// display, in both keyboard modes. The host's X server has a German layout,
// as in the keyboard journey; the host's test window holds the focus.
//
// Each round sends one pointer move and one key press, a few milliseconds
// apart. "Physical keys" rounds press KeyA; "Characters" rounds type "a"
// (found in the host's keymap) and, unless --no-spare, "Ω" (which the German
// layout lacks, so it goes on a spare keycode bound for the press).
//
// The host's side is observed from outside the product: a small XInput2
// client listens for raw pointer motion and raw key presses on the root of
// the host's display and stamps each with the system's real-time clock. The
// viewer's side is the event's own timeStamp on the page's clock, whose
// offset from the system clock is measured and removed.
//
// Usage: MIRRANT_BUILD_DIR=build node bench/input/keys.mjs [--rounds N] [--interval-ms M] [--no-spare]
// Needs: Xvfb, xdotool, setxkbmap, a C compiler, libx11-dev and libxi-dev,
// and the native tests built (the host's test window).
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import {
  createNativeWorld,
  pictureRect,
  sessionScreen,
  setKeyboardLayout,
  sleep,
  startKeyReader,
  waitForRemoteVideo,
  waitUntil,
  which,
} from "../../e2e/harness/index.mjs";
import { fmt, machineLine, numberOption, pageClockOffset, percentile } from "../session/stats.mjs";

const ROUNDS = numberOption("--rounds", 300);
const INTERVAL_MS = numberOption("--interval-ms", 8);
const WITH_SPARE = !process.argv.includes("--no-spare");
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
    if (e.xcookie.type != GenericEvent || e.xcookie.extension != op || !XGetEventData(d, &e.xcookie)) continue;
    XIRawEvent *r = e.xcookie.data;
    if (e.xcookie.evtype == XI_RawMotion) printf("m %.3f\n", ts.tv_sec * 1e3 + ts.tv_nsec / 1e6);
    if (e.xcookie.evtype == XI_RawKeyPress) printf("k %.3f %d\n", ts.tv_sec * 1e3 + ts.tv_nsec / 1e6, r->detail);
    fflush(stdout);
    XFreeEventData(d, &e.xcookie);
  }
}
`;

function buildListener() {
  const cc = which("cc") ?? which("gcc");
  if (!cc) throw new Error("no C compiler on PATH (apt-get install gcc)");
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "mirrant-bench-keys-"));
  fs.writeFileSync(path.join(dir, "listener.c"), LISTENER_C);
  const bin = path.join(dir, "listener");
  execFileSync(cc, ["-O2", "-o", bin, path.join(dir, "listener.c"), "-lXi", "-lX11"], { stdio: "inherit" });
  return { bin, dir };
}

async function startListener(bin, display) {
  const proc = spawn(bin, [], { env: { ...process.env, DISPLAY: display }, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  proc.stderr.on("data", (d) => (stderr += d));
  const motions = [];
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
      const [kind, t, keycode] = line.split(" ");
      if (kind === "m") motions.push(Number(t));
      else keys.push({ t: Number(t), keycode: Number(keycode) });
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

/** The first host stamp after each viewer stamp, in order; a stamp is used once. */
function pairInOrder(sent, seen, offset) {
  const delays = [];
  let j = 0;
  for (const t of sent) {
    while (j < seen.length && seen[j] + offset < t) j++;
    if (j >= seen.length) break;
    delays.push(seen[j] + offset - t);
    j++;
  }
  return delays;
}

function line(label, delays) {
  return `${label.padEnd(44)} n ${String(delays.length).padStart(4)}  p50 ${fmt(percentile(delays, 50), 3)} ms  p90 ${fmt(percentile(delays, 90), 3)} ms  p99 ${fmt(percentile(delays, 99), 3)} ms`;
}

async function main() {
  console.log(`Native key latency benchmark — ${machineLine()}`);
  const listenerBuild = buildListener();
  let listener = null;
  let reader = null;
  const world = await createNativeWorld({});
  try {
    const { viewer, xserver } = world;
    const page = viewer.page;
    await setKeyboardLayout(xserver.display, "de");
    const hostId = await world.hostDeskId();
    await world.requestAndAcceptOnNativeWindow(hostId);
    await sessionScreen(page).waitFor({ timeout: 30_000 });
    await waitForRemoteVideo(page, 40_000);
    await page.getByRole("button", { name: "Control Active" }).waitFor({ timeout: 15_000 });
    reader = await startKeyReader(xserver.display);
    listener = await startListener(listenerBuild.bin, xserver.display);

    await page.evaluate(() => {
      window.__bench = { moves: [], keys: [] };
      const seenMoves = new Set();
      const onMove = (e) => {
        if (seenMoves.has(e.timeStamp)) return;
        seenMoves.add(e.timeStamp);
        window.__bench.moves.push(performance.timeOrigin + e.timeStamp);
      };
      window.addEventListener("pointerrawupdate", onMove, true);
      window.addEventListener("pointermove", onMove, true);
      // Keys and inserted characters alike: the moment the viewer's input happened.
      window.addEventListener("keydown", (e) => window.__bench.keys.push(performance.timeOrigin + e.timeStamp), true);
      window.addEventListener(
        "beforeinput",
        (e) => e.inputType === "insertText" && window.__bench.keys.push(performance.timeOrigin + e.timeStamp),
        true,
      );
    });
    const rect = await pictureRect(page);
    const at = (fx, fy) => [rect.left + rect.width * fx, rect.top + rect.height * fy];
    const clickOnTestWindow = () =>
      page.mouse.click(rect.left + (50 / xserver.width) * rect.width, rect.top + (40 / xserver.height) * rect.height);
    const mode = page.getByRole("combobox", { name: "Keyboard mode" });

    /** One phase of rounds; returns the pointer and key delays of its rounds. */
    const phase = async (label, press) => {
      await clickOnTestWindow();
      await sleep(500);
      await page.evaluate(() => {
        window.__bench.moves.length = 0;
        window.__bench.keys.length = 0;
      });
      const firstMotion = listener.motions.length;
      const firstKey = listener.keys.length;
      for (let i = 0; i < ROUNDS; i++) {
        const fx = 0.3 + (0.4 * ((i * 37) % 101)) / 101;
        const fy = 0.3 + (0.4 * ((i * 53) % 103)) / 103;
        await page.mouse.move(...at(fx, fy));
        await sleep(INTERVAL_MS);
        await press(i);
        await sleep(INTERVAL_MS);
      }
      await waitUntil(
        () => listener.keys.length - firstKey,
        (n) => n >= ROUNDS,
        { timeoutMs: 15_000, what: `every key press of ${label}` },
      ).catch(() => undefined);
      await sleep(300);
      const offset = await pageClockOffset(page);
      const sent = await page.evaluate(() => window.__bench);
      return {
        label,
        offset,
        moves: pairInOrder(sent.moves, listener.motions.slice(firstMotion), offset.offset),
        keys: pairInOrder(
          sent.keys,
          listener.keys.slice(firstKey).map((k) => k.t),
          offset.offset,
        ),
        sentKeys: sent.keys.length,
        seenKeys: listener.keys.length - firstKey,
      };
    };

    const results = [];
    expect(await mode.inputValue(), "physical");
    results.push(await phase("Physical keys: KeyA", () => page.keyboard.press("KeyA")));
    await mode.selectOption({ label: "Characters" });
    results.push(await phase('Characters: "a" (in the host keymap)', () => page.keyboard.press("KeyA")));
    if (WITH_SPARE) {
      // Typed as inserted text; every character arrives on the spare key
      // its first one was bound to, which each press holds a while longer.
      results.push(await phase('Characters: "Ω" (on a spare keycode)', () => page.keyboard.insertText("Ω")));
    }

    console.log(`rounds ${ROUNDS} per phase, ${INTERVAL_MS} ms between a move and a key`);
    for (const r of results) {
      console.log(
        `— ${r.label}: keys sent ${r.sentKeys}, X key presses ${r.seenKeys}; page clock − system clock ${fmt(r.offset.offset, 3)} ms (spread ${fmt(r.offset.spread, 3)} ms)`,
      );
      console.log(line("  pointer event → X motion", r.moves));
      console.log(line("  key event → X key press", r.keys));
      console.log(
        `  key p50 − pointer p50 ${fmt(percentile(r.keys, 50) - percentile(r.moves, 50), 3)} ms, p99 − p99 ${fmt(percentile(r.keys, 99) - percentile(r.moves, 99), 3)} ms`,
      );
    }
    console.log(
      `cores ${os.cpus().length}, load average after ${os
        .loadavg()
        .map((l) => l.toFixed(1))
        .join(" ")}`,
    );
  } catch (err) {
    await world.saveLogs("bench-input-keys").catch(() => undefined);
    throw err;
  } finally {
    listener?.stop();
    await reader?.stop();
    await world.stop();
    fs.rmSync(listenerBuild.dir, { recursive: true, force: true });
  }
}

function expect(actual, wanted) {
  if (actual !== wanted) throw new Error(`expected ${JSON.stringify(wanted)}, got ${JSON.stringify(actual)}`);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
