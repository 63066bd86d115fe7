#!/usr/bin/env node
// File transfer benchmark: the application's files drawer between two headless
// Chromium pages on loopback (the end-to-end harness: real signaling server,
// host and viewer in separate contexts, the session's video running), beside
// a bare RTCDataChannel between the same two pages in the same run.
//
// - Throughput: a file sent through the drawer, host → viewer and viewer →
//   host, timed on the receiving page from the arrival of file_start to the
//   arrival of file_complete; the raw references send the same 16 KiB frames
//   with the same event-driven flow control, timed the same way: one on a
//   negotiated channel of the session's own connection (same association,
//   path and congestion state, beside the same picture: only the
//   application's code differs), one on a peer connection of its own. That
//   connection carries a receive-only video section with no media in it, as
//   the session's carries video: the browser gives such sockets larger
//   receive buffers than a data-only connection's, which a bulk transfer
//   overflows (its figures are printed too). The three run back to back in
//   an order that turns each round; the median of the rounds' ratios and the
//   ratio of the totals are printed, with the picture's rate meanwhile, the
//   session's packets per MiB and how often the sender let its channel run
//   low.
// - Memory: a large file viewer → host while the JS heap of both pages
//   (DevTools Runtime.getHeapUsage) and the RSS of the browser's processes
//   are sampled.
// - Input during a transfer: mouse moves over the remote picture, from the
//   viewer's control-channel send to the host's inject_input call (clock
//   offset between the pages removed), with no transfer and during one in
//   each direction; the transfer's throughput over the same run. The
//   high-water mark the sender fills the files channel to is varied by
//   scaling what the page reads of the channel's buffered amount.
// - Fixed rates (--fixed-rates): the raw channel sent at steady shares of its
//   own rate beside small messages on the same connection, for what any
//   steady sender could have in place of the pacer.
// - Pacing: every figure with the application as it runs (the sender paced
//   by round-trip probes on the control channel) and again with both pages
//   dropping their probe echoes, as a peer that ignores them would, so the
//   sender runs unpaced.
//
// - In the network lab (--lab RTT,LOSS,MBIT; root): each page at its own
//   site behind a NAT, the two peers RTT ms and LOSS % each way apart, each
//   site's wire capped at MBIT Mbit/s each way; the raw channel's connection
//   meets the session's through the lab's STUN server.
//
// Usage: MIRRANT_BUILD_DIR=build node bench/files/run.mjs [--mib 512] [--memory-mib 2048] [--moves 400] [--pin-cores "4,5;6,7"]
//        [--rounds 3] [--marks 512,256] [--pacing paced,unpaced] [--browsers two|one] [--starts 30] [--fixed-rates 50,70,80,90]
//        [--lab 50,1,20] [--references session,own]
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import {
  APP_VIEWPORT,
  CHROMIUM_ARGS,
  ONE_DISPLAY,
  addFakeBridge,
  chromiumPath,
  goOnline,
  startSignalServer,
  trackPeerConnections,
  bareClockOffset,
  bridgeCalls,
  clearBridgeCalls,
  createWorld,
  createLabWorld,
  WAN_SERVER_ADDRESS,
  descendants,
  exposeController,
  fileItemText,
  openBareChannel,
  openFilesDrawer,
  pictureRect,
  sendFileThroughDrawer,
  sessionChannelSource,
  sleep,
  startSession,
  waitForRemoteVideo,
  waitUntil,
  writeTestFile,
} from "../../e2e/harness/index.mjs";
import { fmt, machineLine, median, numberOption, percentile, pinTree, stringOption } from "../session/stats.mjs";

const MIB = 1 << 20;
const SIZE_MIB = numberOption("--mib", 512);
const MEMORY_MIB = numberOption("--memory-mib", 2048);
const MOVES = numberOption("--moves", 400);
const ROUNDS = numberOption("--rounds", 3);
/** The file of the input windows (MiB), and how many windows each way. */
const INPUT_MIB = numberOption("--input-mib", SIZE_MIB);
const INPUT_WINDOWS = numberOption("--input-windows", 1);
const DISK_MEMORY_MIB = numberOption("--disk-memory-mib", 0);
const WARM_MIB = numberOption("--warm-mib", 32);
const STARTS = numberOption("--starts", 0);
const FIXED_RATES = stringOption("--fixed-rates", "").split(",").filter(Boolean).map(Number);
const FIXED_RATE_MS = 6_000;
const APP_HIGH_WATER = 524_288;
/** The raw channels' payload per frame: the application's chunk unless --raw-frame-kib says otherwise. */
const RAW_FRAME_BYTES = numberOption("--raw-frame-kib", 16) * 1024;

/**
 * Stamps, on the receiving page, when each transfer's item appears
 * (file_start), how many bytes it shows received and when, and when it
 * completes, from the controller's snapshots: the files channel may run in a
 * worker, out of the page's reach. Items show progress every 100 ms, as both
 * pages of the application do. Each call starts a fresh record.
 */
async function watchArrivals(page) {
  await exposeController(page);
  await page.evaluate(() => {
    const w = window;
    const controller = w.__e2eController();
    w.__benchArrivals = {};
    w.__benchKnown = new Set(controller.getSnapshot().fileTransfers.map((item) => item.id));
    if (w.__benchWatched) return;
    w.__benchWatched = true;
    controller.subscribe(() => {
      const t = performance.now();
      for (const item of controller.getSnapshot().fileTransfers) {
        if (item.direction !== "receive" || w.__benchKnown.has(item.id)) continue;
        const rec = (w.__benchArrivals[item.id] ??= { start: t, received: 0, last: t, bytes: item.totalBytes });
        if (item.transferredBytes > rec.received) {
          rec.first ??= t;
          rec.received = item.transferredBytes;
          rec.last = t;
        }
        if (item.status === "completed") rec.complete ??= t;
      }
    });
  });
}

async function arrivals(page) {
  return page.evaluate(() => Object.values(window.__benchArrivals ?? {}));
}

/**
 * Makes the sending page's files channel read `scale` times its real
 * buffered amount (and set a threshold `scale` times lower), so the
 * application's 512 KiB mark acts as 512 KiB / scale.
 */
async function scaleFilesBuffer(page, scale) {
  const scaleIn = (k) => {
    const proto = RTCDataChannel.prototype;
    const w = globalThis;
    w.__benchOrig ??= {
      amount: Object.getOwnPropertyDescriptor(proto, "bufferedAmount"),
      low: Object.getOwnPropertyDescriptor(proto, "bufferedAmountLowThreshold"),
    };
    const { amount, low } = w.__benchOrig;
    Object.defineProperty(proto, "bufferedAmount", {
      configurable: true,
      get() {
        const real = amount.get.call(this);
        return this.label === "files" ? real * k : real;
      },
    });
    Object.defineProperty(proto, "bufferedAmountLowThreshold", {
      configurable: true,
      get() {
        return low.get.call(this);
      },
      set(v) {
        low.set.call(this, this.label === "files" ? Math.floor(v / k) : v);
      },
    });
  };
  // The page, and the files worker where the application runs the channel.
  for (const scope of [page, ...page.workers()]) await scope.evaluate(scaleIn, scale);
}

/** Sends one file through the drawer and waits until the receiver's row reads verified. */
async function sendThroughApp(from, to, file, name) {
  await watchArrivals(to.page);
  const downloaded = to.page.waitForEvent("download", { timeout: 600_000 });
  await sendFileThroughDrawer(from.page, file);
  const download = await downloaded;
  await download.path();
  await openFilesDrawer(to.page);
  const rows = {};
  for (const desk of [from, to]) {
    rows[desk.name] = await waitUntil(
      () => fileItemText(desk.page, name),
      (t) => !/^(transferring|paused)/.test(t.footer),
      { timeoutMs: 600_000, intervalMs: 200, what: `${desk.name}'s row of ${name}` },
    );
  }
  await download.delete();
  const all = await arrivals(to.page);
  const rec = all.find((r) => r.complete !== undefined);
  if (process.env.BENCH_FILES_TRACE)
    console.log(
      `      start→first progress ${fmt(rec.first - rec.start, 1)} ms, first→last ${fmt(rec.last - rec.first, 1)} ms, last→complete ${fmt(rec.complete - rec.last, 1)} ms`,
    );
  return { mbps: rec.bytes / 1e6 / ((rec.complete - rec.start) / 1000), rows };
}

/** The page's globals for a raw pipe: its sending channel on the near page, its sink on the far one. */
function rawNames(on) {
  return on === "session" ? { ch: "__rawChSession", sink: "__rawSinkSession" } : { ch: "__rawCh", sink: "__rawSink" };
}

/** Counts the bytes a raw channel delivers, from its "start" message to its "end" message. */
function countingSink(ch, sinkName) {
  const w = window;
  ch.binaryType = "arraybuffer";
  w[sinkName] = { bytes: 0, start: 0, end: 0 };
  ch.onmessage = (m) => {
    const s = w[sinkName];
    if (typeof m.data === "string") {
      if (m.data === "start") Object.assign(s, { bytes: 0, start: performance.now(), end: 0 });
      else if (m.data === "end") s.end = performance.now();
      else ch.send(m.data);
    } else s.bytes += m.data.byteLength;
  };
}

/**
 * A raw channel between the two pages with a counting sink on the far side.
 * `on: "own"`: a bare peer connection of its own, by default with a video
 * section, as the session's connection has. `on: "session"`: a negotiated
 * channel on the session's own connection, so the reference and the
 * application share one association, one path and one congestion state
 * beside the same picture, and differ only in the application's code.
 */
async function openRawPipe(near, far, { videoSection = true, on = "own", streamId = 0 } = {}) {
  const names = rawNames(on);
  if (on === "session") {
    const open = (page, role) =>
      page.evaluate(
        ([id, { ch: chName, sink }, isFar, sinkSource]) => {
          const pc = window.__e2ePeerConnections.findLast((p) => p.__e2eChannels.some((c) => c.label === "control"));
          const ch = pc.createDataChannel(`raw-${id}`, { ordered: true, negotiated: true, id });
          if (isFar) new Function(`return ${sinkSource}`)()(ch, sink);
          else window[chName] = ch;
        },
        [streamId, names, role === "far", countingSink.toString()],
      );
    await open(far, "far");
    await open(near, "near");
    await waitUntil(
      () => near.evaluate((n) => window[n].readyState, names.ch),
      (s) => s === "open",
      { what: "the raw channel on the session's connection to open" },
    );
    return async () => {
      for (const page of [near, far])
        await page
          .evaluate((id) => {
            for (const pc of window.__e2ePeerConnections)
              for (const c of pc.__e2eChannels) if (c.label === `raw-${id}`) c.close();
          }, streamId)
          .catch(() => undefined);
    };
  }
  const close = await openBareChannel(near, far, { videoSection, iceServers: BARE_ICE });
  await far.evaluate(
    ([sink, sinkSource]) => {
      window.__bareFar.pc.ondatachannel = (e) => new Function(`return ${sinkSource}`)()(e.channel, sink);
    },
    [names.sink, countingSink.toString()],
  );
  await near.evaluate((chName) => {
    window[chName] = window.__bareNear.pc.createDataChannel("raw", { ordered: true });
  }, names.ch);
  await waitUntil(
    () => near.evaluate((n) => window[n].readyState, names.ch),
    (s) => s === "open",
    { what: "the raw channel to open" },
  );
  return close;
}

/** The same 16 KiB frames and flow control as the application, nothing else. */
async function rawThroughput(near, far, bytes, highWater, on = "own") {
  const names = rawNames(on);
  await near.evaluate(
    async ([total, high, chName, payload]) => {
      const ch = window[chName];
      const frame = new Uint8Array(2 + 16 + payload);
      ch.bufferedAmountLowThreshold = high / 2;
      ch.send("start");
      for (let sent = 0; sent < total;) {
        if (ch.bufferedAmount > high) {
          await new Promise((r) => ch.addEventListener("bufferedamountlow", r, { once: true }));
          continue;
        }
        ch.send(frame);
        sent += payload;
      }
      ch.send("end");
    },
    [bytes, highWater, names.ch, RAW_FRAME_BYTES],
  );
  return sinkThroughput(far, 600_000, names.sink);
}

/** MB/s the far page's raw sink counted from "start" to "end", once "end" has arrived. */
async function sinkThroughput(far, timeoutMs, sinkName = "__rawSink") {
  const sink = await waitUntil(
    () => far.evaluate((n) => window[n], sinkName),
    (s) => s.end > 0,
    { timeoutMs, intervalMs: 100, what: "the raw sink to see the end" },
  );
  return ((sink.bytes / 1e6) * 1000) / (sink.end - sink.start);
}

/**
 * Records, on a page, the round trip of each pacing probe the page sends on
 * `control` (send to the peer's echo); `probeTrips` reads and clears them.
 */
async function watchProbes(page) {
  await page.evaluate(`(() => {
    if (window.__benchProbes) return;
    const probes = (window.__benchProbes = { sent: new Map(), trips: [] });
    const send = RTCDataChannel.prototype.send;
    RTCDataChannel.prototype.send = function (data) {
      if (this.label === "control" && typeof data === "string" && data.startsWith('{"type":"probe",'))
        probes.sent.set(JSON.parse(data).probe_id, performance.now());
      // A peer that does not echo, as one that ignores unknown control messages.
      if (window.__benchNoEcho && typeof data === "string" && data.startsWith('{"type":"probe_echo"')) return;
      return send.call(this, data);
    };
    ${sessionChannelSource("control")}().addEventListener("message", (e) => {
      if (typeof e.data !== "string" || !e.data.startsWith('{"type":"probe_echo"')) return;
      const id = JSON.parse(e.data).probe_id;
      const at = probes.sent.get(id);
      if (at !== undefined) probes.trips.push([at, performance.now() - at]);
      probes.sent.delete(id);
    });
  })()`);
}

/**
 * Records, in the page's workers (where the application runs the files
 * channel), when each binary frame goes to the files channel and its size,
 * on the wall clock; `fileSends` reads and clears them.
 */
async function watchFileSends(page) {
  for (const worker of page.workers())
    await worker.evaluate(() => {
      const w = globalThis;
      if (w.__benchFileSends) return void (w.__benchFileSends.length = 0);
      w.__benchFileSends = [];
      const send = RTCDataChannel.prototype.send;
      RTCDataChannel.prototype.send = function (data) {
        if (this.label === "files" && typeof data !== "string")
          w.__benchFileSends.push([performance.timeOrigin + performance.now(), data.byteLength ?? data.size]);
        return send.call(this, data);
      };
    });
}

async function fileSends(page) {
  const all = [];
  for (const worker of page.workers())
    all.push(...(await worker.evaluate(() => (globalThis.__benchFileSends ?? []).splice(0))));
  return all;
}

/** Makes both pages drop their probe echoes, so each sender goes unpaced after its first second. */
async function stopEchoes(world) {
  for (const desk of [world.host, world.viewer]) await desk.page.evaluate(() => (window.__benchNoEcho = true));
}

async function probeTrips(page) {
  return page.evaluate(() => {
    const trips = window.__benchProbes?.trips ?? [];
    window.__benchProbes.trips = [];
    return trips;
  });
}

/** Mouse moves over the remote picture; the latency from the viewer's send to the host's inject_input. */
async function inputLatency(world, offset, count) {
  const { host, viewer } = world;
  const rect = await pictureRect(viewer.page);
  await viewer.page.evaluate(() => (window.__benchSends.length = 0));
  await clearBridgeCalls(host.page);
  for (let i = 0; i < count; i++) {
    const fx = 0.5 + 0.4 * Math.cos(i * 0.37) * ((i % 97) / 97);
    const fy = 0.5 + 0.4 * Math.sin(i * 0.37) * ((i % 89) / 89);
    await viewer.page.mouse.move(rect.left + rect.width * fx, rect.top + rect.height * fy);
    await sleep(4);
  }
  await sleep(300);
  const sends = await viewer.page.evaluate(() => window.__benchSends);
  const injected = (await bridgeCalls(host.page, "inject_input")).filter((c) => c.args?.event?.kind === "mouse_move");
  // A move on the unordered `pointer` channel may be lost: each arrival is paired with the next send of its position.
  const lat = [];
  const timed = [];
  let next = 0;
  for (const call of injected) {
    const { x, y } = call.args.event;
    const at = sends.findIndex(([, sx, sy], i) => i >= next && sx === x && sy === y);
    if (at < 0) continue;
    next = at + 1;
    lat.push(call.t - offset - sends[at][0]);
    timed.push([sends[at][0], lat.at(-1)]);
  }
  return { lat, timed, sent: sends.length, injected: injected.length };
}

/**
 * Input latency while a file goes `from` → `to`; the transfer is cancelled
 * from the sending drawer once the moves are done, and its throughput is
 * what arrived meanwhile (frame bytes) over the time it took.
 */
async function inputDuringTransfer(world, offset, from, to, file, moves) {
  await watchArrivals(to.page);
  await probeTrips(from.page);
  if (process.env.BENCH_FILES_TRACE_DIR) await watchFileSends(from.page);
  await sendFileThroughDrawer(from.page, file);
  await sleep(500);
  const tracing = process.env.BENCH_FILES_PROFILE_DIR;
  const traced = tracing ? [...new Set([world.browser, world.viewerBrowser])] : [];
  for (const [i, browser] of traced.entries())
    await browser.startTracing(undefined, {
      path: path.join(tracing, `${path.basename(file)}${i === 0 ? "" : ".viewer"}.trace.json`),
      categories: ["devtools.timeline", "v8", "disabled-by-default-v8.gc", "toplevel", "webrtc"],
    });
  const measured = await inputLatency(world, offset, moves);
  for (const browser of traced) await browser.stopTracing();
  const timed = await probeTrips(from.page);
  const trips = timed.map(([, rtt]) => rtt);
  if (process.env.BENCH_FILES_TRACE_DIR) {
    const out = path.join(process.env.BENCH_FILES_TRACE_DIR, `${path.basename(file)}.json`);
    const origin = await from.page.evaluate(() => performance.timeOrigin);
    const sends = await fileSends(from.page);
    const wallTrips = timed.map(([at, rtt]) => [origin + at, rtt]);
    fs.writeFileSync(out, JSON.stringify({ trips: wallTrips, moves: measured.timed, sends }));
  }
  if (process.env.BENCH_FILES_TRACE)
    console.log(
      `      pacing probes from the sender: ${trips.length}, round trip p50 ${fmt(percentile(trips, 50), 2)} ms, p99 ${fmt(percentile(trips, 99), 2)} ms, max ${fmt(Math.max(...trips), 2)} ms`,
    );
  const rec = (await arrivals(to.page))[0];
  const stillRunning = rec.complete === undefined;
  const row = from.page.locator(".file-item", { hasText: path.basename(file) });
  if (stillRunning) await row.getByRole("button", { name: "Cancel", exact: true }).click();
  const mbps = rec.received / 1e6 / (((rec.complete ?? rec.last) - rec.start) / 1000);
  await sleep(300);
  return { ...measured, mbps, stillRunning };
}

/** How long the channel stays idle before each of the `--starts` transfers. */
const IDLE_BEFORE_START_MS = 1_000;
/** A transfer whose link stood still longer than this is counted as stalled. */
const STALL_MS = 200;

/**
 * Starts `STARTS` transfers each way from an idle channel, one after
 * another, and prints how long the link stood still in each, as the pacing
 * probes saw it.
 */
async function transferStarts(file, directions) {
  console.log(
    `\nTransfers started from idle, ${STARTS} each way, ${SIZE_MIB} MiB each, each after ${IDLE_BEFORE_START_MS} ms idle:`,
  );
  for (const [from, to, label] of directions) {
    const stills = [];
    for (let i = 0; i < STARTS; i++) {
      await sleep(IDLE_BEFORE_START_MS);
      await probeTrips(from.page);
      const named = linkAs(file, `start-${label}-${i}`);
      await sendThroughApp(from, to, named, path.basename(named));
      stills.push(longestStill(await probeTrips(from.page)));
      fs.rmSync(named);
    }
    const over = stills.filter((ms) => ms > STALL_MS).length;
    console.log(
      `    ${label}: stood still over ${STALL_MS} ms in ${over} of ${STARTS}; longest per transfer p50 ${fmt(percentile(stills, 50), 1)} ms, p90 ${fmt(percentile(stills, 90), 1)} ms, max ${fmt(Math.max(...stills), 1)} ms`,
    );
  }
}

/**
 * What any sender could do on this connection: the raw channel sent at fixed
 * shares of its own unpaced rate, each for FIXED_RATE_MS, while the bare
 * channel beside it on the same connection carries a small message every 4
 * ms, as the control channel carries mouse moves; their one-way latency
 * (the far page's clock, the offset between the pages removed) beside what
 * the raw channel delivered.
 */
async function fixedRateFrontier(directions) {
  console.log(
    `\nFixed rates on the raw channel, ${FIXED_RATE_MS / 1000} s each, a small message every 4 ms beside it:`,
  );
  for (const [near, far, label] of directions) {
    const offset = (await bareClockOffset(near.page)).offset;
    const raw = await rawThroughput(near.page, far.page, WARM_MIB * MIB, APP_HIGH_WATER);
    console.log(`    ${label}: unpaced raw ${fmt(raw, 1)} MB/s`);
    for (const pct of [...FIXED_RATES, Infinity]) {
      const mbps = (raw * pct) / 100;
      const run = await fixedRate(near.page, far.page, mbps, offset);
      const what = pct === Infinity ? "unpaced" : `${pct} % (${fmt(mbps, 1)} MB/s)`;
      console.log(
        `      ${what}: delivered ${fmt(run.mbps, 1)} MB/s = ${fmt((100 * run.mbps) / raw, 1)} % of raw; one way p50 ${fmt(percentile(run.lat, 50), 2)} ms, p99 ${fmt(percentile(run.lat, 99), 2)} ms, max ${fmt(Math.max(...run.lat), 2)} ms (${run.lat.length} messages)`,
      );
    }
  }
}

/** The raw channel at `mbps` (Infinity: as fast as the 512 KiB mark lets it) with a small message every 4 ms beside it. */
async function fixedRate(near, far, mbps, offset) {
  const { sends, farTimes } = await near.evaluate(
    async ([bytesPerMs, ms, high, payload]) => {
      const ch = window.__rawCh;
      const small = window.__bareNear.ch;
      const frame = new Uint8Array(2 + 16 + payload);
      const sends = [];
      const farTimes = [];
      small.onmessage = (m) => farTimes.push(Number(m.data));
      // Timeouts set from a message task are not stretched to 4 ms as chained ones are.
      const wake = new MessageChannel();
      const tick = () =>
        new Promise((resolve) => {
          wake.port1.onmessage = () => setTimeout(resolve, 1);
          wake.port2.postMessage(0);
        });
      ch.send("start");
      const t0 = performance.now();
      let sent = 0;
      let lastSmall = -Infinity;
      while (performance.now() - t0 < ms) {
        const now = performance.now();
        if (now - lastSmall >= 4) {
          sends.push(performance.timeOrigin + now);
          small.send("clock");
          lastSmall = now;
        }
        while (sent < bytesPerMs * (performance.now() - t0) && ch.bufferedAmount <= high) {
          ch.send(frame);
          sent += frame.byteLength;
        }
        await tick();
      }
      ch.send("end");
      await new Promise((resolve) => setTimeout(resolve, 500));
      return { sends, farTimes };
    },
    [mbps === Infinity ? 1e12 : mbps * 1000, FIXED_RATE_MS, APP_HIGH_WATER, RAW_FRAME_BYTES],
  );
  const lat = farTimes.map((t, i) => t - offset - sends[i]);
  return { mbps: await sinkThroughput(far, 60_000), lat };
}

/**
 * The longest the link stood still during one transfer: the longest round
 * trip of a probe, or the longest time between two probes that came back
 * (a sender held by a full channel sends none).
 */
function longestStill(trips) {
  let longest = 0;
  for (let i = 0; i < trips.length; i++) {
    longest = Math.max(longest, trips[i][1]);
    if (i > 0) longest = Math.max(longest, trips[i][0] - trips[i - 1][0]);
  }
  return longest;
}

/** Every Chromium process below this one (the signaling server is not one). */
function chromiumProcesses() {
  return descendants(process.pid).filter((p) => {
    try {
      return /chrom/i.test(fs.readFileSync(`/proc/${p}/comm`, "utf8"));
    } catch {
      return false; // gone meanwhile
    }
  });
}

/** The browsers this process started, oldest first (the host's, then the viewer's): Chromium processes whose parent is this one. */
function browserRoots() {
  const roots = [];
  for (const p of chromiumProcesses()) {
    try {
      // The fields after the command's closing parenthesis: state, ppid, … starttime (the 20th of them).
      const fields = fs.readFileSync(`/proc/${p}/stat`, "utf8").split(") ")[1].split(" ");
      if (Number(fields[1]) === process.pid) roots.push({ pid: p, start: Number(fields[19]) });
    } catch {
      // gone meanwhile
    }
  }
  return roots.sort((a, b) => a.start - b.start || a.pid - b.pid).map((r) => r.pid);
}

/** `--pin-cores "4,5;6,7"`: the host's browser on the first list of cores, the viewer's on the second, as two small machines. */
function pinBrowsers(coreLists) {
  const lists = coreLists.split(";");
  const roots = browserRoots();
  if (lists.length !== 2 || roots.length !== 2) {
    throw new Error(`--pin-cores needs two core lists and two browsers (--browsers two), found ${roots.length}`);
  }
  for (const [i, pid] of roots.entries()) pinTree(pid, lists[i]);
  console.log(`host's browser on cores ${lists[0]}, viewer's on ${lists[1]}`);
}

/** RSS of the browser's processes. */
function browserRss() {
  let total = 0;
  let largest = 0;
  for (const p of chromiumProcesses()) {
    try {
      const kb = Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${p}/status`, "utf8"))?.[1] ?? 0);
      total += kb * 1024;
      largest = Math.max(largest, kb * 1024);
    } catch {
      // gone meanwhile
    }
  }
  return { total, largest };
}

/**
 * The JS heap a page's dedicated workers use (the files worker among them),
 * through the page's DevTools session: each worker is attached as a target
 * of its own and asked for its heap through that session.
 */
async function workerHeaps(cdp) {
  const workers = [];
  const replies = new Map();
  let nextId = 1;
  cdp.on("Target.attachedToTarget", (e) => {
    if (e.targetInfo.type === "worker") workers.push(e.sessionId);
  });
  cdp.on("Target.receivedMessageFromTarget", (e) => {
    const m = JSON.parse(e.message);
    replies.get(m.id)?.(m.result);
    replies.delete(m.id);
  });
  await cdp.send("Target.setAutoAttach", { autoAttach: true, waitForDebuggerOnStart: false, flatten: false });
  await sleep(200);
  const heapOf = async (sessionId) => {
    const id = nextId++;
    const reply = new Promise((resolve) => replies.set(id, resolve));
    await cdp.send("Target.sendMessageToTarget", {
      sessionId,
      message: JSON.stringify({ id, method: "Runtime.getHeapUsage" }),
    });
    return (await reply)?.usedSize ?? 0;
  };
  return async () => {
    let sum = 0;
    for (const sessionId of workers) sum += await heapOf(sessionId);
    return sum;
  };
}

async function memoryRun(world, file, name) {
  const { host, viewer } = world;
  const sessions = await Promise.all([host, viewer].map((d) => d.page.context().newCDPSession(d.page)));
  const workerHeap = await Promise.all(sessions.map((cdp) => workerHeaps(cdp)));
  const peak = { host: 0, viewer: 0, hostWorker: 0, viewerWorker: 0, rssTotal: 0, rssLargest: 0 };
  const before = { host: 0, viewer: 0, hostWorker: 0, viewerWorker: 0, ...browserRss() };
  for (const [i, desk] of ["host", "viewer"].entries()) {
    before[desk] = (await sessions[i].send("Runtime.getHeapUsage")).usedSize;
    before[`${desk}Worker`] = await workerHeap[i]();
  }
  let sampling = true;
  const sampler = (async () => {
    while (sampling) {
      for (const [i, desk] of ["host", "viewer"].entries()) {
        const { usedSize } = await sessions[i].send("Runtime.getHeapUsage");
        peak[desk] = Math.max(peak[desk], usedSize);
        peak[`${desk}Worker`] = Math.max(peak[`${desk}Worker`], await workerHeap[i]());
      }
      const rss = browserRss();
      peak.rssTotal = Math.max(peak.rssTotal, rss.total);
      peak.rssLargest = Math.max(peak.rssLargest, rss.largest);
      await sleep(200);
    }
  })();
  try {
    const result = await sendThroughApp(viewer, host, file, name);
    return { ...result, peak, before };
  } finally {
    sampling = false;
    await sampler;
  }
}

const mib = (n) => `${fmt(n / MIB, 1)} MiB`;

let links = 0;
/** A new name for the same bytes, so each transfer has a row of its own. */
function linkAs(file, label) {
  links += 1;
  const named = path.join(path.dirname(file), `${links}-${label.replace(/\W+/g, "-")}-${path.basename(file)}`);
  fs.linkSync(file, named);
  return named;
}

/**
 * Host and viewer each in a browser of its own with a profile on disk, as
 * the desktop app runs (Playwright's usual contexts are off the record,
 * where Chromium never moves blob data to disk).
 */
async function diskWorld(dir) {
  const server = await startSignalServer();
  const url = `${server.httpUrl}/`;
  const desks = [];
  for (const name of ["host", "viewer"]) {
    const context = await chromium.launchPersistentContext(path.join(dir, `profile-${name}`), {
      executablePath: chromiumPath(),
      headless: true,
      args: CHROMIUM_ARGS,
      viewport: APP_VIEWPORT,
      acceptDownloads: true,
      permissions: ["camera", "microphone"],
    });
    await trackPeerConnections(context);
    if (name === "host") await addFakeBridge(context, { displays: ONE_DISPLAY });
    const page = context.pages()[0] ?? (await context.newPage());
    await page.goto(url);
    desks.push({ name, context, page, console: [] });
  }
  const [host, viewer] = desks;
  const [hostId, viewerId] = await Promise.all([
    goOnline(host.page, server.wsUrl),
    goOnline(viewer.page, server.wsUrl),
  ]);
  return {
    server,
    host,
    viewer,
    hostId,
    viewerId,
    async stop() {
      for (const desk of desks) await desk.context.close().catch(() => undefined);
      await server.stop();
    },
  };
}

async function memoryOnDisk(dir) {
  const world = await diskWorld(dir);
  try {
    await startSession(world, { choices: { control: true, fileTransfer: true } });
    if (PIN_CORES) pinBrowsers(PIN_CORES);
    await waitForRemoteVideo(world.viewer.page);
    await openFilesDrawer(world.viewer.page);
    await openFilesDrawer(world.host.page);
    const big = path.join(dir, `bench-disk-${DISK_MEMORY_MIB}MiB.bin`);
    writeTestFile(big, DISK_MEMORY_MIB * MIB);
    const m = await memoryRun(world, big, path.basename(big));
    console.log(
      `\nMemory, ${DISK_MEMORY_MIB} MiB viewer → host, each desk in its own browser with an on-disk profile (${fmt(m.mbps, 1)} MB/s; rows ${m.rows.viewer.footer} / ${m.rows.host.footer}):`,
    );
    console.log(
      `    peak JS heap used: viewer ${mib(m.peak.viewer)} (before ${mib(m.before.viewer)}), host ${mib(m.peak.host)} (before ${mib(m.before.host)})`,
    );
    console.log(
      `    browser processes' RSS (both browsers): peak sum ${mib(m.peak.rssTotal)} (before ${mib(m.before.total)}), peak of the largest process ${mib(m.peak.rssLargest)} (before ${mib(m.before.largest)})`,
    );
  } finally {
    await world.stop();
  }
}

const PACINGS = stringOption("--pacing", "paced,unpaced").split(",");
const MARKS_KIB = stringOption("--marks", "512").split(",").map(Number);
// "two": host and viewer each in a browser of its own, as on two machines; "one": both pages in one browser,
// whose one network service then carries both ends' packets.
const BROWSERS = stringOption("--browsers", "two");
const LAB = stringOption("--lab", "");
const [LAB_RTT, LAB_LOSS, LAB_MBIT] = LAB ? LAB.split(",").map(Number) : [];
// The lab's STUN server, for the raw channel's connection (the session gets its own list from the server).
const BARE_ICE = LAB ? [{ urls: `stun:${WAN_SERVER_ADDRESS}:3478` }] : undefined;

/** The session's world: on loopback, or across the network lab with --lab. */
function sessionWorld() {
  if (!LAB) return createWorld({ browserPerDesk: BROWSERS === "two" });
  // Two wires in a row between the peers: a quarter of the round trip each way on each, 1 - (1 - p)² = loss.
  const wire = {
    delayMs: LAB_RTT / 4,
    lossPercent: 100 * (1 - Math.sqrt(1 - LAB_LOSS / 100)),
    bandwidthBytesPerSecond: (LAB_MBIT * 1e6) / 8,
  };
  console.log(
    `network lab: peers ${LAB_RTT} ms RTT and ${LAB_LOSS} % loss each way apart, each site's wire ${LAB_MBIT} Mbit/s each way`,
  );
  return createLabWorld({ host: { nat: "port-restricted", wire }, viewer: { nat: "port-restricted", wire } });
}
const PIN_CORES = stringOption("--pin-cores", "");
if (BROWSERS !== "one" && BROWSERS !== "two") throw new Error(`--browsers takes one or two, not ${BROWSERS}`);

/** What the throughput rounds compare the drawer with: raw channels on the session's connection and on one of their own. */
const REFERENCES = stringOption("--references", "session,own").split(",");
for (const ref of REFERENCES)
  if (ref !== "session" && ref !== "own") throw new Error(`--references takes session and own, not ${ref}`);
/** Stream ids of the negotiated raw channels on the session's connection, far above the application's own. */
const SESSION_RAW_STREAM = 900;
const REFERENCE_NAMES = {
  app: "through the drawer",
  session: "raw on the session's connection",
  own: "raw on a connection of its own",
};

const loadLine = () =>
  os
    .loadavg()
    .map((l) => l.toFixed(1))
    .join(" ");

/** The selected candidate pair of the session's connection or the raw channel's own, as "local/remote (protocol)". */
async function selectedPair(page, which) {
  return page.evaluate(async (w) => {
    const pc =
      w === "session"
        ? window.__e2ePeerConnections.findLast((p) => p.__e2eChannels.some((c) => c.label === "control"))
        : (window.__bareNear?.pc ?? window.__bareFar?.pc);
    if (!pc) return "none";
    const stats = [...(await pc.getStats()).values()];
    const transport = stats.find((s) => s.type === "transport" && s.selectedCandidatePairId);
    const pair = stats.find((s) => s.id === transport?.selectedCandidatePairId);
    const local = stats.find((s) => s.id === pair?.localCandidateId);
    const remote = stats.find((s) => s.id === pair?.remoteCandidateId);
    return pair ? `${local.candidateType}/${remote.candidateType} (${local.protocol})` : "none";
  }, which);
}

/**
 * What a page has sent on the session's connection so far: the picture's
 * bytes (headers included), the media's packets, and every packet on the
 * selected pair, so that the data channels' own packets (and RTCP's, a few
 * a second) are the difference.
 */
async function sentOnSession(page) {
  return page.evaluate(async () => {
    const pc = window.__e2ePeerConnections.findLast((p) => p.__e2eChannels.some((c) => c.label === "control"));
    const sent = { pictureBytes: 0, picturePackets: 0, packets: 0 };
    const stats = [...(await pc.getStats()).values()];
    for (const s of stats)
      if (s.type === "outbound-rtp") {
        if (s.kind === "video") sent.pictureBytes += s.bytesSent + (s.headerBytesSent ?? 0);
        sent.picturePackets += s.packetsSent;
      }
    const transport = stats.find((s) => s.type === "transport" && s.selectedCandidatePairId);
    sent.packets = stats.find((s) => s.id === transport?.selectedCandidatePairId)?.packetsSent ?? 0;
    return sent;
  });
}

/**
 * Samples, every 20 ms while a transfer runs, the buffered amount of the
 * channel that carries it: `files` in the sending page's worker (where the
 * application runs it) or the raw channel on the page. The result says how
 * often the sender let its channel run low, below one chunk, while it still
 * had chunks to hand over.
 */
async function watchSendBuffer(page, kind) {
  const start = (chName) => {
    const w = globalThis;
    if (!w.__benchFilesSendWrapped && chName === null) {
      w.__benchFilesSendWrapped = true;
      const send = RTCDataChannel.prototype.send;
      RTCDataChannel.prototype.send = function (data) {
        if (this.label === "files") w.__benchFilesChannel = this;
        return send.call(this, data);
      };
    }
    clearInterval(w.__benchBufferTimer);
    w.__benchBuffer = [];
    w.__benchBufferTimer = setInterval(() => {
      const ch = chName === null ? w.__benchFilesChannel : w[chName];
      if (ch && ch.readyState === "open") w.__benchBuffer.push(ch.bufferedAmount);
    }, 20);
  };
  const stop = () => {
    const w = globalThis;
    clearInterval(w.__benchBufferTimer);
    return w.__benchBuffer.splice(0);
  };
  const scopes = kind === "app" ? page.workers() : [page];
  for (const scope of scopes) await scope.evaluate(start, kind === "app" ? null : rawNames(kind).ch);
  return async () => {
    const samples = [];
    for (const scope of scopes) samples.push(...(await scope.evaluate(stop)));
    // From the first sample with a chunk queued to the last one with half the mark: after it the sender has
    // handed over its last chunk and the channel drains, before and after the samples say nothing.
    const first = samples.findIndex((b) => b >= 16_384);
    const last = samples.findLastIndex((b) => b >= APP_HIGH_WATER / 2);
    const inner = first >= 0 && last > first ? samples.slice(first, last + 1) : [];
    return inner.length ? inner.filter((b) => b < 16_384).length / inner.length : NaN;
  };
}

/**
 * `ROUNDS` rounds of one file through the drawer and the same bytes on each
 * reference, `from` → `to`, back to back. The order turns by one each round,
 * so that none of them always goes first (after the pause the drawer's
 * clicks leave) or always follows another: drift and the loss of the
 * moment hit all alike. Each run also notes the picture's rate meanwhile.
 */
async function throughputRounds(world, from, to, file, tag, highWater) {
  const kinds = ["app", ...REFERENCES];
  const runs = Object.fromEntries(kinds.map((k) => [k, []]));
  for (let round = 0; round < ROUNDS; round++) {
    const order = kinds.map((_, i) => kinds[(i + round) % kinds.length]);
    for (const kind of order) {
      const before = await Promise.all([world.host.page, from.page, to.page].map(sentOnSession));
      const t0 = performance.now();
      const lowShare = await watchSendBuffer(from.page, kind);
      let mbps;
      let rows;
      if (kind === "app") {
        const named = linkAs(file, `${tag}-${round}`);
        ({ mbps, rows } = await sendThroughApp(from, to, named, path.basename(named)));
        fs.rmSync(named);
      } else mbps = await rawThroughput(from.page, to.page, SIZE_MIB * MIB, highWater, kind);
      const low = await lowShare();
      const after = await Promise.all([world.host.page, from.page, to.page].map(sentOnSession));
      const pictureKbps = ((after[0].pictureBytes - before[0].pictureBytes) * 8) / (performance.now() - t0);
      // Packets on the session's pair that are not the picture's: the data channels', each way, per MiB sent.
      const channelPackets = (i) =>
        after[i].packets - after[i].picturePackets - (before[i].packets - before[i].picturePackets);
      const perMib = (n) => n / SIZE_MIB;
      runs[kind].push({
        round,
        mbps,
        pictureKbps,
        low,
        rows,
        forward: perMib(channelPackets(1)),
        back: perMib(channelPackets(2)),
      });
    }
  }
  return runs;
}

/** The median, the mean of the middle two for an even count. */
function middle(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const half = sorted.length >> 1;
  return sorted.length % 2 ? sorted[half] : (sorted[half - 1] + sorted[half]) / 2;
}

/** Median of the rounds' ratios with their range, and the ratio of the totals (bytes over time summed). */
function printRounds(label, runs, from, to) {
  const seconds = (r) => (SIZE_MIB * MIB) / 1e6 / r.mbps;
  const total = (rs) => (rs.length * SIZE_MIB * MIB) / 1e6 / rs.reduce((sum, r) => sum + seconds(r), 0);
  const range = (xs, digits) => `${fmt(Math.min(...xs), digits)}–${fmt(Math.max(...xs), digits)}`;
  const rows = runs.app.at(-1).rows;
  console.log(
    `    ${label}: ${SIZE_MIB} MiB × ${ROUNDS} rounds (MB = 10^6 bytes); the drawer's rows ${rows[from.name].footer} / ${rows[to.name].footer}`,
  );
  for (const [kind, rs] of Object.entries(runs)) {
    const rates = rs.map((r) => r.mbps);
    const picture = rs.map((r) => r.pictureKbps);
    console.log(
      `      ${REFERENCE_NAMES[kind]}: median ${fmt(middle(rates), 3)} MB/s (${range(rates, 3)}), total ${fmt(total(rs), 3)} MB/s; picture meanwhile median ${fmt(middle(picture), 0)} kbit/s; ` +
        `session's packets other than the picture's per MiB: ${fmt(middle(rs.map((r) => r.forward)), 0)} forward, ${fmt(middle(rs.map((r) => r.back)), 0)} back; ` +
        `the sender's channel below one chunk in ${fmt(100 * Math.max(...rs.map((r) => r.low)), 1)} % of samples at most`,
    );
  }
  for (const ref of REFERENCES) {
    const ratios = runs.app.map((a, i) => (100 * a.mbps) / runs[ref][i].mbps);
    console.log(
      `      drawer ÷ ${REFERENCE_NAMES[ref]}: median of rounds ${fmt(middle(ratios), 1)} % (${range(ratios, 1)}), ratio of totals ${fmt((100 * total(runs.app)) / total(runs[ref]), 1)} %`,
    );
  }
  const kinds = Object.keys(runs);
  console.log(
    `      rounds ${kinds.join("/")}: ${runs.app.map((_, i) => kinds.map((k) => fmt(runs[k][i].mbps, 3)).join("/")).join(", ")}`,
  );
}

/** One session's figures, paced as the application runs or with both pages dropping probe echoes. */
async function measureSession(dir, file, pacing, inputFile) {
  const world = await sessionWorld();
  try {
    const { host, viewer } = world;
    await startSession(world, { choices: { control: true, fileTransfer: true } });
    if (PIN_CORES) pinBrowsers(PIN_CORES);
    await waitForRemoteVideo(viewer.page);
    await viewer.page.getByRole("button", { name: "Control Active" }).waitFor({ timeout: 10_000 });
    await openFilesDrawer(viewer.page);
    await openFilesDrawer(host.page);
    await viewer.page.evaluate(() => {
      const w = window;
      w.__benchSends = [];
      const send = RTCDataChannel.prototype.send;
      RTCDataChannel.prototype.send = function (data) {
        // Moves go on `pointer` once the host offers it, on `control` before.
        if (
          (this.label === "control" || this.label === "pointer") &&
          typeof data === "string" &&
          data.includes('"mouse_move"')
        ) {
          const { x, y } = JSON.parse(data);
          w.__benchSends.push([performance.timeOrigin + performance.now(), x, y]);
        }
        return send.call(this, data);
      };
    });
    const priority = await viewer.page.evaluate(() =>
      "priority" in RTCDataChannel.prototype ? "supported" : "not supported (RTCDataChannel has no priority member)",
    );
    const workers = await Promise.all([host.page, viewer.page].map((page) => page.workers().map((w) => w.url())));
    console.log(`files worker: host ${workers[0].join(", ") || "none"}; viewer ${workers[1].join(", ") || "none"}`);
    console.log(`data-channel priority in this browser: ${priority}`);
    for (const page of [host.page, viewer.page]) await watchProbes(page);
    if (pacing === "unpaced") await stopEchoes(world);
    console.log(
      `\n== ${pacing === "paced" ? "Paced (the application as it runs)" : "Unpaced (both pages drop every probe echo, as a peer that ignores probes would)"}, a session of its own`,
    );
    const closeClock = await openBareChannel(viewer.page, host.page, { iceServers: BARE_ICE });
    const offset = (await bareClockOffset(viewer.page)).offset;
    await closeClock();

    const directions = [
      [host, viewer, "host → viewer"],
      [viewer, host, "viewer → host"],
    ];
    const pipes = [];
    for (const [i, [near, far]] of directions.entries()) {
      pipes.push(await openRawPipe(near.page, far.page));
      if (REFERENCES.includes("session"))
        pipes.push(await openRawPipe(near.page, far.page, { on: "session", streamId: SESSION_RAW_STREAM + 2 * i }));
    }
    console.log(
      `selected pairs (host's side): session ${await selectedPair(host.page, "session")}, raw channel's own connection ${await selectedPair(host.page, "own")}`,
    );

    const latencyRow = (label, r) =>
      `    ${label}: p50 ${fmt(percentile(r.lat, 50), 2)} ms, p99 ${fmt(percentile(r.lat, 99), 2)} ms, max ${fmt(Math.max(...r.lat), 2)} ms (${r.lat.length} moves)` +
      (r.mbps !== undefined
        ? `; transfer meanwhile ${fmt(r.mbps, r.mbps < 10 ? 3 : 1)} MB/s = ${fmt((100 * r.mbps) / r.rawMbps, 1)} % of raw${r.stillRunning ? "" : " (it ended before the moves did)"}`
        : "");

    console.log(`\nControl channel, viewer send → host inject_input, one way (clock offset ${fmt(offset, 3)} ms):`);
    console.log(latencyRow("no transfer", await inputLatency(world, offset, MOVES)));

    // The first bulk transfer on a fresh channel ramps up over seconds (raw and
    // application alike); one unmeasured transfer each way, on each, warms them.
    for (const [from, to, label] of directions) {
      await rawThroughput(from.page, to.page, WARM_MIB * MIB, APP_HIGH_WATER);
      if (REFERENCES.includes("session"))
        await rawThroughput(from.page, to.page, WARM_MIB * MIB, APP_HIGH_WATER, "session");
      const warm = path.join(dir, `warm-${label.replace(/\W+/g, "-")}.bin`);
      writeTestFile(warm, WARM_MIB * MIB);
      await sendThroughApp(from, to, warm, path.basename(warm));
    }

    if (STARTS > 0) return await transferStarts(file, directions);
    if (FIXED_RATES.length > 0) return await fixedRateFrontier(directions);

    console.log(`\nRaw channel ceiling, ${SIZE_MIB} MiB with an 8 MiB mark (MB = 10^6 bytes):`);
    for (const [near, far, label] of directions) {
      console.log(`    ${label}: ${fmt(await rawThroughput(near.page, far.page, SIZE_MIB * MIB, 8 * MIB), 1)} MB/s`);
    }

    for (const kib of MARKS_KIB) {
      const scale = APP_HIGH_WATER / (kib * 1024);
      for (const page of [host.page, viewer.page]) await scaleFilesBuffer(page, scale);
      console.log(
        `\nHigh-water mark ${kib} KiB${scale === 1 ? " (the application's own)" : " (the application's, scaled)"}:`,
      );
      const rawAt = {};
      for (const [from, to, label] of directions) {
        if (ROUNDS === 0) {
          rawAt[label] = await rawThroughput(from.page, to.page, SIZE_MIB * MIB, kib * 1024, REFERENCES[0]);
          continue;
        }
        const loadBefore = loadLine();
        const runs = await throughputRounds(world, from, to, file, `${pacing}-${label}-${kib}`, kib * 1024);
        rawAt[label] = middle(runs[REFERENCES[0]].map((r) => r.mbps));
        printRounds(label, runs, from, to);
        console.log(`      load average before ${loadBefore}, after ${loadLine()}`);
      }
      for (let window = 0; window < INPUT_WINDOWS; window++) {
        for (const [from, to, label] of directions.slice().reverse()) {
          const named = linkAs(inputFile, `${pacing}-${label}-input-${kib}-${window}`);
          const r = await inputDuringTransfer(world, offset, from, to, named, MOVES);
          console.log(latencyRow(`input during ${label}`, { ...r, rawMbps: rawAt[label] }));
        }
      }
    }
    for (const page of [host.page, viewer.page]) await scaleFilesBuffer(page, 1);
    for (const close of pipes) await close();

    // The raw channel's connection has a video section, as the session's has; a data-only one shows what that is worth.
    console.log(`\nRaw channel on a data-only connection (the browser's smaller socket buffers), ${SIZE_MIB} MiB:`);
    for (const [near, far, label] of directions) {
      const close = await openRawPipe(near.page, far.page, { videoSection: false });
      await rawThroughput(near.page, far.page, WARM_MIB * MIB, APP_HIGH_WATER);
      const ceiling = await rawThroughput(near.page, far.page, SIZE_MIB * MIB, 8 * MIB);
      const atMark = await rawThroughput(near.page, far.page, SIZE_MIB * MIB, APP_HIGH_WATER);
      console.log(
        `    ${label}: ${fmt(ceiling, 1)} MB/s with an 8 MiB mark, ${fmt(atMark, 1)} MB/s with the application's`,
      );
      await close();
    }

    if (MEMORY_MIB > 0 && pacing === "paced") {
      const big = path.join(dir, `bench-${MEMORY_MIB}MiB.bin`);
      for (const name of fs.readdirSync(dir))
        if (![file, inputFile].includes(path.join(dir, name))) fs.rmSync(path.join(dir, name));
      writeTestFile(big, MEMORY_MIB * MIB);
      const m = await memoryRun(world, big, path.basename(big));
      console.log(
        `\nMemory, ${MEMORY_MIB} MiB viewer → host (${fmt(m.mbps, 1)} MB/s; rows ${m.rows.viewer.footer} / ${m.rows.host.footer}):`,
      );
      console.log(
        `    peak JS heap used: viewer ${mib(m.peak.viewer)} (before ${mib(m.before.viewer)}), host ${mib(m.peak.host)} (before ${mib(m.before.host)})`,
      );
      console.log(
        `    their files workers: viewer ${mib(m.peak.viewerWorker)} (before ${mib(m.before.viewerWorker)}), host ${mib(m.peak.hostWorker)} (before ${mib(m.before.hostWorker)})`,
      );
      console.log(
        `    browser processes' RSS: peak sum ${mib(m.peak.rssTotal)} (before ${mib(m.before.total)}), peak of the largest process ${mib(m.peak.rssLargest)} (before ${mib(m.before.largest)})`,
      );
    }
  } finally {
    await world.stop();
  }
}

async function main() {
  console.log(`File transfer benchmark — ${machineLine()}`);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "mirrant-bench-files-"));
  try {
    const file = path.join(dir, `bench-${SIZE_MIB}MiB.bin`);
    writeTestFile(file, SIZE_MIB * MIB);
    // The input windows cancel their transfer once the moves are done; on a slow link it must outlast them.
    const inputFile = INPUT_MIB === SIZE_MIB ? file : path.join(dir, `bench-input-${INPUT_MIB}MiB.bin`);
    if (inputFile !== file) writeTestFile(inputFile, INPUT_MIB * MIB);
    for (const pacing of PACINGS) await measureSession(dir, file, pacing, inputFile);
    if (DISK_MEMORY_MIB > 0) await memoryOnDisk(dir);
    console.log(
      `\nload average at the end: ${os
        .loadavg()
        .map((l) => l.toFixed(1))
        .join(" ")}`,
    );
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
