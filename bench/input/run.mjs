#!/usr/bin/env node
// Input latency benchmark: from the viewer's pointer event over the remote
// picture to the host page's inject_input call, on loopback with the real
// signaling server and two headless Chromium contexts (the end-to-end
// harness). Both pages stamp with performance.timeOrigin + performance.now();
// the offset between the two pages' clocks is measured and removed.
// Usage: MIRRANT_BUILD_DIR=build-e2e node bench/input/run.mjs [--moves N] [--interval-ms M]
import {
  bareClockOffset,
  bridgeCalls,
  clearBridgeCalls,
  openBareChannel,
  createWorld,
  pictureRect,
  sleep,
  startSession,
  waitForBridgeCalls,
  waitForRemoteVideo,
  waitUntil,
} from "../../e2e/harness/index.mjs";
import { fmt, machineLine, percentile } from "../session/stats.mjs";

const args = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = args.indexOf(name);
  return i >= 0 ? Number(args[i + 1]) : dflt;
};
const MOVES = opt("--moves", 1000);
const INTERVAL_MS = opt("--interval-ms", 4);

/** Host clock minus viewer clock, measured over a bare data channel. */
async function clockOffset(host, viewer) {
  const close = await openBareChannel(viewer.page, host.page);
  try {
    return await bareClockOffset(viewer.page);
  } finally {
    await close();
  }
}

async function main() {
  console.log(`Input latency benchmark — ${machineLine()}`);
  const world = await createWorld();
  try {
    const { host, viewer } = world;
    await startSession(world, { choices: { control: true } });
    await waitForRemoteVideo(viewer.page);
    await viewer.page.getByRole("button", { name: "Control Active" }).waitFor({ timeout: 10_000 });
    await waitUntil(
      () => viewer.page.evaluate(() => window.__e2ePeerConnections.at(-1)?.__e2eChannels.find((c) => c.label === "control")?.readyState),
      (s) => s === "open",
      { what: "the control channel" },
    );
    await viewer.page.evaluate(() => {
      window.__benchMoves = [];
      window.addEventListener(
        "pointermove",
        (e) => window.__benchMoves.push({ t: performance.timeOrigin + e.timeStamp, handled: performance.timeOrigin + performance.now(), x: e.clientX, y: e.clientY }),
        true,
      );
    });
    const rect = await pictureRect(viewer.page);
    // Warm up, then measure.
    for (let i = 0; i < 50; i++) await viewer.page.mouse.move(rect.left + rect.width * (0.1 + i / 100), rect.top + rect.height * 0.5);
    await sleep(500);
    await clearBridgeCalls(host.page);
    await viewer.page.evaluate(() => (window.__benchMoves.length = 0));

    for (let i = 0; i < MOVES; i++) {
      // a distinct position for every move, on a spiral inside the picture
      const fx = 0.5 + 0.4 * Math.cos(i * 0.37) * ((i % 97) / 97);
      const fy = 0.5 + 0.4 * Math.sin(i * 0.37) * ((i % 89) / 89);
      await viewer.page.mouse.move(rect.left + rect.width * fx, rect.top + rect.height * fy);
      if (INTERVAL_MS > 0) await sleep(INTERVAL_MS);
    }
    await waitForBridgeCalls(host.page, (c) => c.filter((x) => x.name === "inject_input").length >= MOVES, 30_000).catch(() => undefined);
    const offset = await clockOffset(host, viewer);

    const moves = await viewer.page.evaluate(() => window.__benchMoves);
    const injected = (await bridgeCalls(host.page, "inject_input")).filter((c) => c.args?.event?.kind === "mouse_move");
    const n = Math.min(moves.length, injected.length);
    const fromEvent = [];
    const fromHandler = [];
    for (let i = 0; i < n; i++) {
      const hostT = injected[i].t - offset.offset; // on the viewer's clock
      fromEvent.push(hostT - moves[i].t);
      fromHandler.push(hostT - moves[i].handled);
    }
    console.log(`moves sent ${MOVES}, pointer events seen ${moves.length}, inject_input mouse_move calls ${injected.length} (paired ${n})`);
    console.log(`clock offset host−viewer ${fmt(offset.offset, 3)} ms (±${fmt(offset.spread / 2, 3)} ms)`);
    console.log(
      `pointer event timestamp → host inject_input: p50 ${fmt(percentile(fromEvent, 50), 3)} ms, p99 ${fmt(percentile(fromEvent, 99), 3)} ms, max ${fmt(Math.max(...fromEvent), 3)} ms`,
    );
    console.log(
      `viewer listener → host inject_input:         p50 ${fmt(percentile(fromHandler, 50), 3)} ms, p99 ${fmt(percentile(fromHandler, 99), 3)} ms`,
    );
  } finally {
    await world.stop();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
