#!/usr/bin/env node
// Input latency benchmark: from the viewer's pointer event over the remote
// picture to the host page's inject_input call, on loopback with the real
// signaling server and two headless Chromium contexts (the end-to-end
// harness). Both pages stamp with performance.timeOrigin + performance.now()
// (a pointer event with timeOrigin + its own timeStamp); the offset between
// the two pages' clocks is measured and removed.
// With --lab the two pages sit at two sites of the network lab
// (e2e/harness/netlab.mjs; needs root), each behind a NAT router, with
// --rtt ms between them and --loss % lost each way; both pages' clocks are
// then read against the system clock, which they share.
// Usage: MIRRANT_BUILD_DIR=build-e2e node bench/input/run.mjs [--moves N] [--interval-ms M]
//   [--lab [--rtt 50] [--loss 1]]
import {
  bareClockOffset,
  createLabWorld,
  bridgeCalls,
  clearBridgeCalls,
  openBareChannel,
  createWorld,
  pictureRect,
  sessionChannelSource,
  sleep,
  startSession,
  waitForBridgeCalls,
  waitForRemoteVideo,
  waitUntil,
} from "../../e2e/harness/index.mjs";
import { fmt, machineLine, numberOption, pageClockOffset, percentile } from "../session/stats.mjs";

const MOVES = numberOption("--moves", 1000);
const INTERVAL_MS = numberOption("--interval-ms", 4);
const LAB = process.argv.includes("--lab");
const RTT_MS = numberOption("--rtt", 50);
const LOSS_PERCENT = numberOption("--loss", 1);
// Two wires in a row (each site's): a quarter of the round trip each way on
// each, and 1 - (1 - p)² = the loss between the pages.
const LAB_WIRE = { delayMs: RTT_MS / 4, lossPercent: 100 * (1 - Math.sqrt(1 - LOSS_PERCENT / 100)) };

/** Host clock minus viewer clock, measured over a bare data channel (or, in the lab, the shared system clock). */
async function clockOffset(host, viewer) {
  if (LAB) {
    const [h, v] = [await pageClockOffset(host.page), await pageClockOffset(viewer.page)];
    return { offset: h.offset - v.offset, spread: h.spread + v.spread };
  }
  const close = await openBareChannel(viewer.page, host.page);
  try {
    return await bareClockOffset(viewer.page);
  } finally {
    await close();
  }
}

const CONTROL_CHANNEL = sessionChannelSource("control");

/**
 * The floor under "send → inject_input": messages of the same size as the
 * moves, at the same pace, on the same control channel with the application
 * detached on both pages (the host page stamps arrivals, as its fake bridge
 * stamps calls). Idle gaps between messages cost time of their own (threads
 * that sleep between them wake up), which a back-to-back echo never shows.
 */
async function pacedChannelFloor(host, viewer, offset, sample, count, intervalMs) {
  await host.page.evaluate(`(() => {
    const ch = ${CONTROL_CHANNEL}();
    window.__benchSaved = ch.onmessage;
    window.__benchArrivals = [];
    ch.onmessage = (e) => window.__benchArrivals.push([Number(e.data.slice(0, 24)), performance.timeOrigin + performance.now()]);
  })()`);
  await viewer.page.evaluate(
    `(() => { const ch = ${CONTROL_CHANNEL}(); window.__benchSaved = ch.onmessage; ch.onmessage = null; })()`,
  );
  try {
    await viewer.page.evaluate(
      async ([src, n, gap, size]) => {
        const ch = (0, eval)(src)();
        for (let i = 0; i < n; i++) {
          await new Promise((r) => setTimeout(r, gap));
          ch.send(String(performance.timeOrigin + performance.now()).padEnd(size, " "));
        }
      },
      [CONTROL_CHANNEL, count, intervalMs, sample.length],
    );
    await sleep(300);
    const arrivals = await host.page.evaluate(() => window.__benchArrivals);
    return arrivals.map(([sent, at]) => at - offset.offset - sent);
  } finally {
    for (const page of [host.page, viewer.page]) {
      await page.evaluate(
        `(() => { const ch = ${CONTROL_CHANNEL}(); ch.onmessage = window.__benchSaved; delete window.__benchSaved; })()`,
      );
    }
  }
}

async function main() {
  console.log(`Input latency benchmark — ${machineLine()}`);
  if (LAB)
    console.log(`network lab: both behind port-restricted NATs, ${RTT_MS} ms RTT, ${LOSS_PERCENT} % loss each way`);
  const world = LAB
    ? await createLabWorld({
        host: { nat: "port-restricted", wire: LAB_WIRE },
        viewer: { nat: "port-restricted", wire: LAB_WIRE },
        turn: ["udp"],
      })
    : await createWorld();
  try {
    const { host, viewer } = world;
    await startSession(world, { choices: { control: true } });
    await waitForRemoteVideo(viewer.page);
    await viewer.page.getByRole("button", { name: "Control Active" }).waitFor({ timeout: 10_000 });
    await waitUntil(
      () =>
        viewer.page.evaluate(
          () => window.__e2ePeerConnections.at(-1)?.__e2eChannels.find((c) => c.label === "control")?.readyState,
        ),
      (s) => s === "open",
      { what: "the control channel" },
    );
    await viewer.page.evaluate(() => {
      // One record per pointer move, keyed by the event's own timeStamp:
      // pointerrawupdate and pointermove of one move carry the same one.
      const w = window;
      w.__benchMoves = [];
      w.__benchSends = [];
      const byStamp = new Map();
      const stamp = (e, field) => {
        let rec = byStamp.get(e.timeStamp);
        if (!rec) {
          rec = { t: performance.timeOrigin + e.timeStamp, raw: null, move: null, x: e.clientX, y: e.clientY };
          byStamp.set(e.timeStamp, rec);
          w.__benchMoves.push(rec);
          if (byStamp.size > 64) byStamp.delete(byStamp.keys().next().value);
        }
        rec[field] ??= performance.timeOrigin + performance.now();
      };
      w.addEventListener("pointerrawupdate", (e) => stamp(e, "raw"), true);
      w.addEventListener("pointermove", (e) => stamp(e, "move"), true);
      // When the page hands each move to the control channel.
      const send = RTCDataChannel.prototype.send;
      RTCDataChannel.prototype.send = function (data) {
        // Moves go on `pointer` while it is open, on `control` otherwise.
        if (
          (this.label === "control" || this.label === "pointer") &&
          typeof data === "string" &&
          data.includes('"mouse_move"')
        ) {
          w.__benchSends.push(performance.timeOrigin + performance.now());
          w.__benchSample = data;
        }
        return send.call(this, data);
      };
    });
    const rect = await pictureRect(viewer.page);
    // Warm up, then measure.
    for (let i = 0; i < 50; i++)
      await viewer.page.mouse.move(rect.left + rect.width * (0.1 + i / 100), rect.top + rect.height * 0.5);
    await sleep(500);
    await clearBridgeCalls(host.page);
    await viewer.page.evaluate(() => {
      window.__benchMoves.length = 0;
      window.__benchSends.length = 0;
    });

    for (let i = 0; i < MOVES; i++) {
      // a distinct position for every move, on a spiral inside the picture
      const fx = 0.5 + 0.4 * Math.cos(i * 0.37) * ((i % 97) / 97);
      const fy = 0.5 + 0.4 * Math.sin(i * 0.37) * ((i % 89) / 89);
      await viewer.page.mouse.move(rect.left + rect.width * fx, rect.top + rect.height * fy);
      if (INTERVAL_MS > 0) await sleep(INTERVAL_MS);
    }
    await waitForBridgeCalls(
      host.page,
      (c) => c.filter((x) => x.name === "inject_input").length >= MOVES,
      30_000,
    ).catch(() => undefined);
    const offset = await clockOffset(host, viewer);

    const moves = await viewer.page.evaluate(() => window.__benchMoves);
    const sends = await viewer.page.evaluate(() => window.__benchSends);
    const injected = (await bridgeCalls(host.page, "inject_input")).filter((c) => c.args?.event?.kind === "mouse_move");
    // Calls are paired with moves by the position they carry (each move goes
    // somewhere new): moves on the unordered channel may be lost or overtaken,
    // and a call of a move from before the count may still arrive.
    const position = (m) => [(m.x - rect.left) / rect.width, (m.y - rect.top) / rect.height];
    const callOf = new Array(moves.length).fill(null);
    const taken = new Set();
    for (let i = 0; i < moves.length; i++) {
      const [fx, fy] = position(moves[i]);
      let best = -1;
      let bestDistance = 0.002;
      for (let j = 0; j < injected.length; j++) {
        if (taken.has(j)) continue;
        const d = Math.max(Math.abs(injected[j].args.event.x - fx), Math.abs(injected[j].args.event.y - fy));
        if (d <= bestDistance) {
          best = j;
          bestDistance = d;
        }
      }
      if (best >= 0) {
        taken.add(best);
        callOf[i] = injected[best];
      }
    }
    const n = Math.min(moves.length, sends.length);
    let unmatched = 0;
    const fromEvent = [];
    const fromListener = [];
    const fromSend = [];
    const delivery = [];
    let rawSends = 0;
    let misplaced = 0;
    for (let i = 0; i < n; i++) {
      const m = moves[i];
      const call = callOf[i];
      if (!call) {
        unmatched++;
        continue;
      }
      const hostT = call.t - offset.offset; // on the viewer's clock
      const firstListener = Math.min(m.raw ?? Infinity, m.move ?? Infinity);
      // The event the page sent from: the later of the two that ran before its send.
      const handled = Math.max(...[m.raw, m.move].filter((t) => t !== null && t <= sends[i]), firstListener);
      if (m.raw !== null && m.move !== null && m.raw <= sends[i] && sends[i] < m.move) rawSends++;
      fromEvent.push(hostT - m.t);
      fromListener.push(hostT - handled);
      fromSend.push(hostT - sends[i]);
      delivery.push(firstListener - m.t);
      // A move whose call came before one of an earlier move was overtaken.
      if (i > 0 && callOf[i - 1] && call.t < callOf[i - 1].t) misplaced++;
    }
    const row = (label, xs) =>
      `${label} p50 ${fmt(percentile(xs, 50), 3)} ms, p99 ${fmt(percentile(xs, 99), 3)} ms, max ${fmt(Math.max(...xs), 3)} ms`;
    console.log(
      `moves sent ${MOVES}, pointer moves seen ${moves.length} (${rawSends} of the paired ones sent from pointerrawupdate, before their pointermove), ` +
        `input-channel sends ${sends.length}, inject_input mouse_move calls ${injected.length} ` +
        `(paired ${n - unmatched} by position, ${unmatched} moves never injected, ${misplaced} overtaken)`,
    );
    console.log(`clock offset host−viewer ${fmt(offset.offset, 3)} ms (±${fmt(offset.spread / 2, 3)} ms)`);
    console.log(row("pointer event timestamp → host inject_input:    ", fromEvent));
    console.log(row("the event the page sent from → inject_input:    ", fromListener));
    console.log(row("viewer channel send → host inject_input:        ", fromSend));
    console.log(row("(event timestamp → viewer's first listener:     ", delivery) + ")");
    const sample = await viewer.page.evaluate(() => window.__benchSample);
    const pace = n > 1 ? (sends[n - 1] - sends[0]) / (n - 1) : INTERVAL_MS;
    const floor = await pacedChannelFloor(host, viewer, offset, sample, 500, Math.max(0, pace - 1));
    console.log(
      row(
        `control (ordered, reliable), application detached, ${sample.length}-byte messages every ~${fmt(pace, 1)} ms, one way:`,
        floor,
      ),
    );
  } finally {
    await world.stop();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
