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
import fs from "node:fs";
import os from "node:os";
import {
  createNativeWorld,
  pictureRect,
  sessionScreen,
  setKeyboardLayout,
  sleep,
  startKeyReader,
  waitForRemoteVideo,
  waitUntil,
} from "../../e2e/harness/index.mjs";
import { buildXListener, startXListener } from "./xListener.mjs";
import { fmt, machineLine, numberOption, pageClockOffset, percentile } from "../session/stats.mjs";

const ROUNDS = numberOption("--rounds", 300);
const INTERVAL_MS = numberOption("--interval-ms", 8);
const WITH_SPARE = !process.argv.includes("--no-spare");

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
  const listenerBuild = buildXListener();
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
    listener = await startXListener(listenerBuild.bin, xserver.display);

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
        moves: pairInOrder(
          sent.moves,
          listener.motions.slice(firstMotion).map((m) => m.t),
          offset.offset,
        ),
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
