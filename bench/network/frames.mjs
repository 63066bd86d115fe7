#!/usr/bin/env node
// Where the frames go across the network lab (needs root): the direct case of
// run.mjs (both sites port-restricted, browser page as host, 1280×720), and
// every second of a session both sides' getStats beside the frames the
// viewer presented. For each second:
//   host    captured (media-source frames), encoded, sent, the encoder's
//           quality limitation, target and sent bitrate, NACKs and PLIs
//           received, packets retransmitted, key frames, QP per frame;
//   viewer  received, decoded, dropped, presented (requestVideoFrameCallback),
//           freezes, NACKs and PLIs sent, packets lost and retransmitted
//           packets received, jitter-buffer delay per emitted frame.
// Then per session the presented fps over seconds [0, 3) after the first
// frame (run.mjs's window) and over [skip, seconds), both wires in one run.
// Usage: sudo MIRRANT_BUILD_DIR=build node bench/network/frames.mjs [--runs 3]
//   [--rtt 50] [--loss 1] [--seconds 15] [--skip 5] [--wires perfect,lossy] [--jitter-target MS]
import {
  answerIncoming,
  createLabWorld,
  homeScreen,
  presentedFrames,
  pressDisconnect,
  requestSession,
  selectedCandidatePair,
  sleep,
  waitUntil,
} from "../../e2e/harness/index.mjs";
import { fmt, machineLine, median, numberOption, stringOption } from "../session/stats.mjs";
import { delta as d, videoStats, frameAccounting } from "./videoStats.mjs";

const runs = numberOption("--runs", 3);
const rttMs = numberOption("--rtt", 50);
const lossPercent = numberOption("--loss", 1);
const seconds = numberOption("--seconds", 15);
const skip = numberOption("--skip", 5);
const wires = stringOption("--wires", "perfect,lossy").split(",");
// The viewer's jitterBufferTarget (ms) on its video receivers once the first
// frame is shown; "" leaves them as the front end has them.
const jitterTarget = stringOption("--jitter-target", "");

const SHARED = { width: 1280, height: 720 };
const impaired = { delayMs: rttMs / 4, lossPercent: 100 * (1 - Math.sqrt(1 - lossPercent / 100)) };

/** Viewer: the first frame presented by the next remote video. */
async function armViewer(page) {
  await page.evaluate(() => {
    const w = /** @type {any} */ (window);
    w.__framesFirstAt = null;
    const watch = () => {
      const v = /** @type {any} */ (document.querySelector("video.remote-video"));
      if (!v || v.__framesWatched) return;
      v.__framesWatched = true;
      v.requestVideoFrameCallback(() => {
        if (w.__framesFirstAt === null) w.__framesFirstAt = performance.now();
      });
    };
    if (!w.__framesObserver) {
      w.__framesObserver = new MutationObserver(watch);
      w.__framesObserver.observe(document.body, { subtree: true, childList: true });
    }
    watch();
  });
}

function secondLine(i, h, h0, v, v0, presented) {
  const dt = (v.t - v0.t) / 1000;
  const per = (k, s, s0) => fmt(d(s, s0, k) / dt, 1);
  const emitted = d(v, v0, "jbEmitted");
  const qp = d(h, h0, "encoded") > 0 ? fmt(d(h, h0, "qpSum") / d(h, h0, "encoded"), 0) : "-";
  return (
    `  s${String(i).padStart(2)}: host cap ${per("captured", h, h0)} enc ${per("encoded", h, h0)} sent ${per("sent", h, h0)} ` +
    `${h.reason} target ${fmt((h.target ?? 0) / 1e3, 0)} sent ${fmt((d(h, h0, "bytesSent") * 8) / dt / 1e3, 0)} kbit/s ` +
    `avail ${fmt((h.available ?? 0) / 1e3, 0)} nack ${d(h, h0, "nackIn")} pli ${d(h, h0, "pliIn")} rtx ${d(h, h0, "retransmittedSent")} ` +
    `key ${d(h, h0, "keyEncoded")} qp ${qp} | viewer recv ${per("received", v, v0)} dec ${per("decoded", v, v0)} ` +
    `drop ${d(v, v0, "dropped")} pres ${fmt(presented / dt, 1)} freeze ${d(v, v0, "freezes")} ` +
    `lost ${d(v, v0, "lost")}/${d(v, v0, "packetsReceived")} rtx ${d(v, v0, "retransmittedReceived")} ` +
    `jb ${emitted > 0 ? fmt((d(v, v0, "jbDelay") / emitted) * 1000, 0) : "-"} ms`
  );
}

async function oneSession(world) {
  const { host, viewer } = world;
  await armViewer(viewer.page);
  await requestSession(viewer.page, world.hostId);
  await answerIncoming(host.page, "accept", { control: true, clipboard: false, fileTransfer: false, audio: false });
  await waitUntil(
    () => viewer.page.evaluate(() => /** @type {any} */ (window).__framesFirstAt),
    (t) => t !== null,
    { timeoutMs: 30_000, what: "the first presented frame" },
  );
  if (jitterTarget !== "") {
    await viewer.page.evaluate((ms) => {
      const list = /** @type {any} */ (window).__e2ePeerConnections ?? [];
      const pc = list[list.length - 1];
      for (const r of pc?.getReceivers() ?? []) if (r.track?.kind === "video") r.jitterBufferTarget = ms;
    }, Number(jitterTarget));
  }
  const samples = [];
  for (let i = 0; i <= seconds; i++) {
    const [h, v, p] = await Promise.all([videoStats(host.page), videoStats(viewer.page), presentedFrames(viewer.page)]);
    samples.push({ h, v, p });
    if (i < seconds) await sleep(1000 - ((Date.now() % 1000) % 50));
  }
  const pair = await selectedCandidatePair(viewer.page);
  await pressDisconnect(viewer.page);
  await homeScreen(viewer.page).waitFor({ timeout: 20_000 });
  await homeScreen(host.page).waitFor({ timeout: 20_000 });
  await sleep(500);
  return { samples, pair: pair ? `${pair.local}/${pair.remote}` : "none" };
}

function windowFps(samples, from, to) {
  const a = samples[from];
  const b = samples[Math.min(to, samples.length - 1)];
  return (b.p - a.p) / ((b.v.t - a.v.t) / 1000);
}

function summary(values, digits) {
  const sorted = [...values].sort((a, b) => a - b);
  return `${fmt(median(sorted), digits)} (${fmt(sorted[0], digits)}–${fmt(sorted[sorted.length - 1], digits)})`;
}

console.log(`# ${machineLine()}`);
const rows = [];
for (const wireName of wires) {
  const wire = wireName === "lossy" ? impaired : {};
  const label = wireName === "lossy" ? `${rttMs} ms RTT, ${lossPercent} % loss each way` : "perfect wire";
  const world = await createLabWorld({
    host: { nat: "port-restricted", wire },
    viewer: { nat: "port-restricted", wire },
    turn: ["udp"],
    hostViewport: SHARED,
  });
  try {
    const early = [];
    const steady = [];
    for (let i = 0; i < runs; i++) {
      const load = machineLine().match(/load average ([\d. ]+)/)?.[1] ?? "";
      const { samples, pair } = await oneSession(world);
      const first = samples[0];
      console.log(
        `${label} | session ${i + 1} | ${pair} | ${first.h?.codec} ${first.h?.encoder} → ${first.v?.decoder} | ` +
          `source ${samples.at(-1).h?.sourceSize} sent ${samples.at(-1).h?.size} | load ${load}`,
      );
      for (let s = 1; s < samples.length; s++) {
        const cur = samples[s];
        const prev = samples[s - 1];
        console.log(secondLine(s, cur.h, prev.h, cur.v, prev.v, cur.p - prev.p));
      }
      const last = samples.at(-1).h;
      console.log(`  quality limitation durations (s): ${JSON.stringify(last?.durations)}`);
      const e = windowFps(samples, 0, 3);
      const st = windowFps(samples, skip, seconds);
      early.push(e);
      steady.push(st);
      console.log(`  presented fps [0,3) ${fmt(e, 1)}, [${skip},${seconds}) ${fmt(st, 1)}`);
      console.log(`  [0,3): ${frameAccounting(samples[0], samples[3])}`);
      console.log(
        `  [${skip},${seconds}): ${frameAccounting(samples[skip], samples[Math.min(seconds, samples.length - 1)])}`,
      );
    }
    rows.push({ label, early: summary(early, 1), steady: summary(steady, 1) });
  } finally {
    await world.stop();
  }
}
console.log("");
console.log(`| wire | presented fps, first 3 s | presented fps, s ${skip}–${seconds} |`);
console.log("|---|---|---|");
for (const r of rows) console.log(`| ${r.label} | ${r.early} | ${r.steady} |`);
