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
import fs from "node:fs";
import os from "node:os";
import {
  createNativeWorld,
  pictureRect,
  sessionScreen,
  sleep,
  waitForRemoteVideo,
  waitUntil,
} from "../../e2e/harness/index.mjs";
import { buildXListener, startXListener } from "./xListener.mjs";
import { fmt, machineLine, numberOption, pageClockOffset, percentile } from "../session/stats.mjs";

const MOVES = numberOption("--moves", 1000);
const INTERVAL_MS = numberOption("--interval-ms", 4);

// The server runs on a free port of its own, which the app is given.
const startWorld = () => createNativeWorld({});

async function main() {
  console.log(`Native input latency benchmark — ${machineLine()}`);
  const listenerBuild = buildXListener();
  let listener = null;
  const world = await startWorld();
  try {
    const { viewer, xserver } = world;
    const hostId = await world.hostDeskId();
    await world.requestAndAcceptOnNativeWindow(hostId);
    await sessionScreen(viewer.page).waitFor({ timeout: 30_000 });
    await waitForRemoteVideo(viewer.page, 40_000);
    await viewer.page.getByRole("button", { name: "Control Active" }).waitFor({ timeout: 15_000 });

    listener = await startXListener(listenerBuild.bin, xserver.display);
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
