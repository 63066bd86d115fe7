#!/usr/bin/env node
// Glass-to-glass picture benchmark with the real native host: from a change
// drawn on the host's X screen to that change presented by the viewer.
//
// The host's screen is a private Xvfb (1920×1080 and 1280×720). A small X
// client (scene.c, compiled here) covers it with a page of text-like glyphs,
// a moving region, and a frame counter drawn as blocks, redrawn every 16 ms;
// it prints the CLOCK_REALTIME time of each redraw after the X server has
// taken it. The native host captures the whole screen and sends it; the
// browser viewer (headless Chromium) reads the counter back from every frame
// it presents (requestVideoFrameCallback, then that frame drawn to a canvas)
// and stamps the presentation. The host page's statistics (encode time,
// codec, captured frames) are read through a DevTools port opened on the
// host's browser for the benchmark only.
//
// For each resolution, in one session: the host's browser pinned to the two
// idlest cores (taskset, the whole process tree) and unpinned; each codec
// (switched on the host's sender with RTCRtpEncodingParameters.codec, all
// codecs being negotiated), and "negotiated" (the session's own choice);
// each quality preset. Then content hints and capture frame rates at
// 2 cores, and the sharpness of a static screen (PSNR of the viewer's frame
// against the host's screen) after the motion stops.
//
// Usage: MIRRANT_BUILD_DIR=build node bench/picture/run.mjs [options]
//   --resolutions 1920x1080,1280x720   --codecs negotiated,vp9,h264,av1,vp8
//   --presets auto,best,balanced,low_bandwidth   --cores 2,all
//   --hints ,detail,motion,text|none   --hint-codecs negotiated   --modes ,L1T1,L1T3   --capture 30/60,60/60,30/30
//   --seconds 8   --settle 3   --codec-settle 5   --warmup 20   --rounds 1
//   --jitter none|,0,10   (viewer screen receiver's jitterBufferTarget in ms; "" = left alone,
//                          "hint0" = the older playoutDelayHint = 0 where the browser has it)
//   --variants "base;hint=detail;codec=av1+hint=detail;preset=low_bandwidth"   (see VARIANTS)
//   --light   (a second window after each, the callback reading no pixels)
//   --host-trials "none;WebRTC-ForceSendPlayoutDelay/min_ms:0,max_ms:0/"   (a session per case and round)
//   --still-counter-ms 0   (the counter keeps running this long after the still screen's motion stops)
//   --lab 50,1   (root: host and viewer each behind a port-restricted NAT in the network
//                 lab, the peers RTT ms and LOSS % each way apart; the reference is --lab 0,0)
// MIRRANT_BENCH_FRAMES=dir writes every window's frame readings there;
// MIRRANT_BENCH_JSON=file the rows of the summary.
// Needs: Xvfb, xdotool, a C compiler and the X11 headers (libx11-dev).
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import {
  createNativeWorld,
  createNativeLabWorld,
  forwardFromNamespace,
  descendants,
  exposePeerSession,
  pointerLocation,
  sessionScreen,
  sleep,
  waitForRemoteVideo,
  waitUntil,
  which,
} from "../../e2e/harness/index.mjs";
import {
  fmt,
  idlestCores,
  machineLine,
  numberOption,
  pageClockOffset,
  percentile,
  pinTree,
  setScreenCodec,
  stringOption,
} from "../session/stats.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const BLOCK = 24;
const BITS = 16;
const SECONDS = numberOption("--seconds", 8);
const SETTLE_S = numberOption("--settle", 3);
const CODEC_SETTLE_S = numberOption("--codec-settle", 5);
const WARMUP_S = numberOption("--warmup", 20);
const list = (name, fallback) =>
  stringOption(name, fallback)
    .split(",")
    .map((s) => s.trim());
const RESOLUTIONS = list("--resolutions", "1920x1080,1280x720").map((r) => r.split("x").map(Number));
const CODECS = stringOption("--codecs", "") === "none" ? [] : list("--codecs", "negotiated,vp9,h264,av1,vp8");
const PRESETS = list("--presets", "auto,best,balanced,low_bandwidth");
const CORES = list("--cores", "2,all");
// "none" measures no hint at all; an empty name is the track without a hint.
const HINTS = stringOption("--hints", ",detail,motion,text") === "none" ? [] : list("--hints", ",detail,motion,text");
const CAPTURE = list("--capture", "30/60,60/60,30/30").filter(Boolean);
const ROUNDS = numberOption("--rounds", 1);
const HINT_CODECS = list("--hint-codecs", "negotiated");
// Scalability modes of the screen encoding to compare; "" leaves the encoder's own.
const MODES = list("--modes", "");
// Settings of the screen sender and the viewer to compare, alternated round
// after round at the first core setting, each with a still-screen phase: ";"
// between variants, "+" between the settings of one, each "name=value" with
// name one of codec (as --codecs; the session's own when not given), preset
// (chosen on the viewer), hint (the track's contentHint),
// degradationPreference, scalabilityMode, maxBitrate, maxFramerate; "base" is
// the session as the front end leaves it.
const VARIANTS = stringOption("--variants", "")
  .split(";")
  .map((s) => s.trim())
  .filter(Boolean);
// After every window, a second one in which the viewer's callback reads no
// pixels, to tell frames the callback misses from those it has no time for.
const LIGHT = process.argv.includes("--light");
// Jitter-buffer targets to set on the viewer's screen receiver, alternated
// round after round at the first core setting; "" is the receiver as the
// front end leaves it, "none" skips the cases.
const JITTER = stringOption("--jitter", "none") === "none" ? [] : list("--jitter", "none");
// Field trials for the host's browser (its --force-fieldtrials), each case a
// session of its own in every round, the cases alternated round after round:
// ";" between cases, "none" the browser as the native host starts it. With
// it, --rounds counts sessions, and each session measures its cases once.
const HOST_TRIALS = stringOption("--host-trials", "")
  .split(";")
  .map((s) => s.trim())
  .filter(Boolean);
const SESSION_ROUNDS = HOST_TRIALS.length ? 1 : ROUNDS;
// For the still screen: how long the counter keeps running after the moving
// region stopped (0: both stop at once), so that the host captures more
// frames after the region's last change.
const STILL_COUNTER_MS = numberOption("--still-counter-ms", 0);
const LAB = stringOption("--lab", "");
const [LAB_RTT, LAB_LOSS] = LAB ? LAB.split(",").map(Number) : [];

/** `cases` starting `round - 1` places later, so that a drift over a session or a run falls on every case alike. */
function inRoundOrder(cases, round) {
  return cases.map((_, i) => cases[(i + round - 1) % cases.length]);
}

function loadLine() {
  return os
    .loadavg()
    .map((l) => l.toFixed(1))
    .join(" ");
}

function buildScene() {
  const cc = which("cc") ?? which("gcc");
  if (!cc) throw new Error("no C compiler on PATH (apt-get install gcc)");
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "mirrant-bench-picture-"));
  const bin = path.join(dir, "scene");
  execFileSync(cc, ["-O2", "-o", bin, path.join(here, "scene.c"), "-lX11"], { stdio: "inherit" });
  return { bin, dir };
}

/** Starts the scene on `display`; every redraw lands in `draws` as [counter, ms]. */
async function startScene(bin, display) {
  const proc = spawn(bin, [String(BLOCK), String(BITS)], {
    env: { ...process.env, DISPLAY: display },
    stdio: ["pipe", "pipe", "pipe"],
  });
  let stderr = "";
  proc.stderr.on("data", (d) => (stderr += d));
  /** @type {Map<number, number[]>} counter → redraw times */
  const draws = new Map();
  let drawn = 0;
  /** @type {number[]} every redraw's time, in order */
  const stamps = [];
  /** @type {(() => void)[]} */
  let dumpWaiters = [];
  const lines = readline.createInterface({ input: proc.stdout });
  const ready = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`scene not ready: ${stderr}`)), 10_000);
    proc.once("exit", (code) => reject(new Error(`scene exited (${code}): ${stderr}`)));
    lines.on("line", (line) => {
      if (line.startsWith("c ")) {
        const [, c, t] = line.split(" ");
        const v = Number(c);
        let times = draws.get(v);
        if (!times) draws.set(v, (times = []));
        times.push(Number(t));
        stamps.push(Number(t));
        drawn++;
      } else if (line === "dumped") {
        const waiters = dumpWaiters;
        dumpWaiters = [];
        waiters.forEach((w) => w());
      } else if (line.startsWith("ready")) {
        clearTimeout(timer);
        resolve(undefined);
      }
    });
  });
  await ready;
  const send = (cmd) => proc.stdin.write(`${cmd}\n`);
  return {
    draws,
    drawnCount: () => drawn,
    stamps,
    send,
    async dump(file) {
      const done = new Promise((resolve) => dumpWaiters.push(() => resolve(undefined)));
      send(`dump ${file}`);
      await done;
    },
    /** The last redraw of `value` at or before `t`. */
    drawTime(value, t) {
      const times = draws.get(value);
      if (!times) return null;
      for (let i = times.length - 1; i >= 0; i--) if (times[i] <= t) return times[i];
      return null;
    },
    stop() {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill("SIGTERM");
    },
  };
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, "127.0.0.1", () => {
      const { port } = /** @type {net.AddressInfo} */ (srv.address());
      srv.close(() => resolve(port));
    });
    srv.on("error", reject);
  });
}

/** user + system CPU seconds of the native host's process tree. */
function treeCpuSeconds(rootPid) {
  let ticks = 0;
  for (const pid of [rootPid, ...descendants(rootPid)]) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
      const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      ticks += Number(f[11]) + Number(f[12]);
    } catch {
      // gone
    }
  }
  return ticks / 100;
}

/**
 * The host page of the native host, through a DevTools port on its browser:
 * finds the session's peer connection once and keeps it as window.__benchPc.
 */
async function connectHost(cdpPort) {
  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${cdpPort}`);
  const page = await waitUntil(
    () =>
      browser
        .contexts()
        .flatMap((c) => c.pages())
        .find((p) => new URL(p.url()).hostname === "mirrant.localhost"),
    (p) => !!p,
    { timeoutMs: 15_000, what: "the native host's page over DevTools" },
  ).catch(async (err) => {
    const json = await fetch(`http://127.0.0.1:${cdpPort}/json/list`).then((r) => r.text(), String);
    throw new Error(`${err.message}; contexts ${browser.contexts().length}, targets ${json}`);
  });
  const cdp = await page.context().newCDPSession(page);
  const { result: proto } = await cdp.send("Runtime.evaluate", { expression: "RTCPeerConnection.prototype" });
  const { objects } = await cdp.send("Runtime.queryObjects", { prototypeObjectId: proto.objectId });
  const { result } = await cdp.send("Runtime.callFunctionOn", {
    objectId: objects.objectId,
    functionDeclaration: `function () {
      const live = Array.from(this).filter((pc) => pc.connectionState === "connected");
      window.__benchPc = live[live.length - 1] ?? null;
      return live.length;
    }`,
    returnByValue: true,
  });
  if (!result.value) throw new Error("no connected peer connection on the host page");
  return { browser, page };
}

/** Host: the scalability mode of the screen encoding (e.g. "L1T1", "L1T3"). */
async function setScalability(hostPage, mode) {
  return hostPage.evaluate(async (mode) => {
    const sender = window.__benchPc.getTransceivers()[0].sender;
    const params = sender.getParameters();
    params.encodings[0].scalabilityMode = mode;
    try {
      await sender.setParameters(params);
      return "ok";
    } catch (err) {
      return String(err);
    }
  }, mode);
}

/** "name=value+name=value" of --variants as settings for senderSettings. */
function variantSettings(variant) {
  const settings = {};
  if (variant === "base") return settings;
  for (const part of variant.split("+")) {
    const [name, value] = part.split("=");
    settings[name] = /^\d+$/.test(value) ? Number(value) : value;
  }
  return settings;
}

/**
 * Host: puts `settings` (see --variants) on the screen sender and its track,
 * or with null changes nothing; resolves what is in force afterwards.
 */
async function senderSettings(hostPage, settings) {
  return hostPage.evaluate(async (settings) => {
    const sender = window.__benchPc.getTransceivers()[0].sender;
    let error = null;
    if (settings) {
      const { hint, degradationPreference, ...encoding } = settings;
      if (hint !== undefined) sender.track.contentHint = hint;
      const params = sender.getParameters();
      if (degradationPreference !== undefined) params.degradationPreference = degradationPreference;
      Object.assign(params.encodings[0], encoding);
      try {
        await sender.setParameters(params);
      } catch (err) {
        error = String(err);
      }
    }
    const params = sender.getParameters();
    const enc = params.encodings[0];
    return {
      hint: sender.track.contentHint,
      degradationPreference: params.degradationPreference,
      scalabilityMode: enc.scalabilityMode,
      maxBitrate: enc.maxBitrate,
      maxFramerate: enc.maxFramerate,
      scaleResolutionDownBy: enc.scaleResolutionDownBy,
      ...(error ? { error } : {}),
    };
  }, settings);
}

async function setHostTrack(hostPage, hint, capture) {
  return hostPage.evaluate(
    async ({ hint, capture }) => {
      const track = window.__benchPc.getTransceivers()[0].sender.track;
      if (hint !== null) track.contentHint = hint;
      if (capture) {
        const [ideal, max] = capture.split("/").map(Number);
        await track.applyConstraints({ frameRate: { ideal, max } });
      }
      return { hint: track.contentHint, frameRate: track.getSettings().frameRate };
    },
    { hint, capture },
  );
}

async function hostStats(hostPage) {
  return hostPage.evaluate(async () => {
    const report = await window.__benchPc.getStats();
    const out = { codecs: {}, timestamp: Date.now() };
    report.forEach((r) => {
      if (r.type === "codec") out.codecs[r.id] = r.mimeType;
      if (r.type === "outbound-rtp" && r.kind === "video" && r.bytesSent > 0 && !out.outbound) out.outbound = r;
      if (r.type === "media-source" && r.kind === "video" && !out.source) out.source = r;
    });
    if (out.outbound) out.outbound = { ...out.outbound, codec: out.codecs[out.outbound.codecId] ?? null };
    return out;
  });
}

async function viewerStats(viewerPage) {
  return viewerPage.evaluate(async () => {
    const list = window.__e2ePeerConnections;
    const report = await list[list.length - 1].getStats();
    const codecs = {};
    let inbound = null;
    report.forEach((r) => {
      if (r.type === "codec") codecs[r.id] = r.mimeType;
      if (r.type === "inbound-rtp" && r.kind === "video" && (r.framesDecoded ?? 0) > (inbound?.framesDecoded ?? -1))
        inbound = r;
    });
    return inbound ? { ...inbound, codec: codecs[inbound.codecId] ?? null } : null;
  });
}

/** Viewer: reads the counter from every presented frame of the remote video. */
async function armReader(viewerPage, screenWidth) {
  await viewerPage.evaluate(
    ({ screenWidth, block, bits }) => {
      const video = document.querySelector("video.remote-video");
      const canvas = document.createElement("canvas");
      const ctx = canvas.getContext("2d", { willReadFrequently: true });
      const state = { frames: [], on: false, unreadable: 0, callbacks: 0 };
      window.__pic = state;
      const lum = (data, w, x, y) => {
        let sum = 0;
        for (let dy = -1; dy <= 1; dy++)
          for (let dx = -1; dx <= 1; dx++) {
            const i = ((y + dy) * w + (x + dx)) * 4;
            sum += 0.299 * data[i] + 0.587 * data[i + 1] + 0.114 * data[i + 2];
          }
        return sum / 9;
      };
      const onFrame = (now, md) => {
        video.requestVideoFrameCallback(onFrame);
        if (!state.on) return;
        state.callbacks++;
        if (state.light) {
          state.frames.push({
            presented: md.presentedFrames,
            rtp: md.rtpTimestamp ?? null,
            v: -state.callbacks,
            cb: performance.timeOrigin + now,
          });
          return;
        }
        const w0 = performance.now();
        const scale = video.videoWidth / screenWidth;
        const b = block * scale;
        const w = Math.ceil(bits * b);
        const h = Math.ceil(2 * b);
        if (canvas.width !== w || canvas.height !== h) {
          canvas.width = w;
          canvas.height = h;
        }
        ctx.drawImage(video, 0, 0, w, h, 0, 0, w, h);
        const data = ctx.getImageData(0, 0, w, h).data;
        let value = 0;
        let ok = true;
        for (let i = 0; i < bits; i++) {
          const x = Math.round((i + 0.5) * b);
          const top = lum(data, w, x, Math.round(0.5 * b));
          const bottom = lum(data, w, x, Math.round(1.5 * b));
          if (Math.abs(top - bottom) < 80) ok = false;
          value = value * 2 + (top > bottom ? 1 : 0);
        }
        if (!ok) {
          state.unreadable++;
          return;
        }
        state.frames.push({
          v: value,
          shown: performance.timeOrigin + md.expectedDisplayTime,
          cb: performance.timeOrigin + now,
          received: md.receiveTime ? performance.timeOrigin + md.receiveTime : null,
          presented: md.presentedFrames,
          rtp: md.rtpTimestamp ?? null,
          work: performance.now() - w0,
          width: video.videoWidth,
        });
      };
      video.requestVideoFrameCallback(onFrame);
    },
    { screenWidth, block: BLOCK, bits: BITS },
  );
}

const delta = (a, b, key) => (b?.[key] ?? 0) - (a?.[key] ?? 0);
/** Seconds of `total` per count over the window, in ms. */
const perFrame = (a, b, total, count) => {
  const n = delta(a, b, count);
  return n > 0 ? (delta(a, b, total) / n) * 1000 : NaN;
};

/** Where the frames of one window went, stage by stage (diagnostic line). */
function frameAccounting(got, v0, v1, h0, h1, redraws, elapsed) {
  const frames = got.frames;
  const per = (n) => (n / elapsed).toFixed(1);
  const gapsOf = (ts) => {
    const h = {};
    for (let i = 1; i < ts.length; i++) {
      const d = Math.round(ts[i] - ts[i - 1]);
      const k = d < 14 ? "<14" : d <= 18 ? "16" : d <= 26 ? "17-26" : d <= 40 ? "27-40" : ">40";
      h[k] = (h[k] ?? 0) + 1;
    }
    return JSON.stringify(h);
  };
  let sameRtpRepeat = 0;
  let newRtpRepeat = 0;
  const rtpSteps = [];
  for (let i = 1; i < frames.length; i++) {
    const a = frames[i - 1];
    const b = frames[i];
    if (a.rtp !== null && b.rtp !== null) rtpSteps.push((b.rtp - a.rtp) / 90);
    if (a.v === b.v) {
      if (a.rtp === b.rtp) sameRtpRepeat++;
      else newRtpRepeat++;
    }
  }
  const rtpHist = {};
  for (const d of rtpSteps) {
    const k = d <= 0 ? "<=0" : d < 25 ? "<25" : d <= 42 ? "33" : d <= 75 ? "67" : ">75";
    rtpHist[k] = (rtpHist[k] ?? 0) + 1;
  }
  const work = frames.map((f) => f.work).filter(Number.isFinite);
  const cbSteps = [];
  for (let i = 1; i < frames.length; i++) cbSteps.push(frames[i].cb - frames[i - 1].cb);
  const presentedSpan = frames.length ? frames[frames.length - 1].presented - frames[0].presented + 1 : 0;
  const o0 = h0.outbound;
  const o1 = h1.outbound;
  return (
    `captured ${per(delta(h0.source, h1.source, "frames"))} encoded ${per(delta(o0, o1, "framesEncoded"))} ` +
    `sent ${per(delta(o0, o1, "framesSent"))} | received ${per(delta(v0, v1, "framesReceived"))} ` +
    `decoded ${per(delta(v0, v1, "framesDecoded"))} dropped ${delta(v0, v1, "framesDropped")} ` +
    `| presentedFrames ${per(presentedSpan)} callbacks ${per(got.callbacks)} read ${per(frames.length)} ` +
    `distinct rtp ${per(new Set(frames.map((f) => f.rtp)).size)} | repeats: same rtp ${sameRtpRepeat}, new rtp same counter ${newRtpRepeat} ` +
    `| rtp steps ms ${JSON.stringify(rtpHist)} | callback work p50 ${fmt(percentile(work, 50), 1)} p95 ${fmt(percentile(work, 95), 1)} ms, ` +
    `callback steps p50 ${fmt(percentile(cbSteps, 50), 1)} p95 ${fmt(percentile(cbSteps, 95), 1)} max ${fmt(Math.max(...cbSteps), 1)} ms | ` +
    `scene redraws ${per(redraws.length)}/s intervals ${gapsOf(redraws)}`
  );
}

/** A window in which the viewer's callback reads no pixels: which presented frames does it see then? */
async function lightWindow(ctx, label) {
  const { viewer, hostPage } = ctx;
  const h0 = await hostStats(hostPage);
  const v0 = await viewerStats(viewer.page);
  await viewer.page.evaluate(() => {
    Object.assign(window.__pic, { frames: [], unreadable: 0, callbacks: 0, light: true, on: true });
  });
  const t0 = Date.now();
  await sleep(SECONDS * 1000);
  const got = await viewer.page.evaluate(() => {
    Object.assign(window.__pic, { on: false, light: false });
    return { frames: window.__pic.frames, unreadable: 0, callbacks: window.__pic.callbacks };
  });
  const elapsed = (Date.now() - t0) / 1000;
  const h1 = await hostStats(hostPage);
  const v1 = await viewerStats(viewer.page);
  console.log(`${label.padEnd(34)} no pixel reading: ${frameAccounting(got, v0, v1, h0, h1, [], elapsed)}`);
}

let dumped = 0;

/** Pins the host's process tree to the first `--cores` setting; the labels its rows carry. */
async function pinToFirstCoreSetting(nativePid, allCpus) {
  const cores = CORES[0];
  const cpus = cores === "all" ? allCpus : (await idlestCores(Number(cores))).join(",");
  pinTree(nativePid, cpus);
  return {
    coreLabel: cores === "all" ? "all cores" : `${cores} cores [${cpus}]`,
    coreKey: cores === "all" ? "all cores" : `${cores} cores`,
  };
}

/** One measured window of SECONDS; returns a row of figures. */
async function measure(ctx, label) {
  const { viewer, hostPage, scene, nativePid } = ctx;
  await sleep(SETTLE_S * 1000);
  const offset = await pageClockOffset(viewer.page);
  const h0 = await hostStats(hostPage);
  const v0 = await viewerStats(viewer.page);
  const cpu0 = treeCpuSeconds(nativePid);
  const load = loadLine();
  await viewer.page.evaluate(() => {
    window.__pic.frames = [];
    window.__pic.unreadable = 0;
    window.__pic.callbacks = 0;
    window.__pic.on = true;
  });
  const scene0 = scene.drawnCount();
  const t0 = Date.now();
  await sleep(SECONDS * 1000);
  const got = await viewer.page.evaluate(() => {
    window.__pic.on = false;
    return { frames: window.__pic.frames, unreadable: window.__pic.unreadable, callbacks: window.__pic.callbacks };
  });
  const scene1 = scene.drawnCount();
  const elapsed = (Date.now() - t0) / 1000;
  const cpu = (treeCpuSeconds(nativePid) - cpu0) / elapsed;
  const h1 = await hostStats(hostPage);
  const v1 = await viewerStats(viewer.page);

  const latency = [];
  const toReceive = [];
  let repeats = 0;
  let unmatched = 0;
  // A frame whose counter reads older than the one before it shows a block
  // the encoder left stale (the counter never runs backwards on the screen),
  // not a late frame; such frames are counted apart from the latency.
  let backwards = 0;
  let gaps = 0;
  let prev = null;
  for (const f of got.frames) {
    if (prev && f.presented > prev.presented + 1) gaps += f.presented - prev.presented - 1;
    if (prev && f.v === prev.v) {
      repeats++;
      prev = f;
      continue;
    }
    const wrap = 1 << BITS;
    const behind = prev ? (prev.v - f.v + wrap) % wrap : 0;
    if (behind > 0 && behind < wrap / 2) backwards++;
    prev = f;
    const shown = f.shown - offset.offset; // on the system clock
    const drawn = scene.drawTime(f.v, shown);
    if (drawn === null || shown - drawn > 2000) {
      unmatched++;
      continue;
    }
    latency.push(shown - drawn);
    if (f.received) toReceive.push(f.received - offset.offset - drawn);
  }
  const distinct = latency.length + unmatched;
  // requestVideoFrameCallback runs at most once per rendering of the page: a
  // frame the compositor showed for a single refresh, replaced at the next
  // one, never reaches the callback and shows only as a step of two in the
  // next frame's presentedFrames (a gap). It was on the screen all the same
  // (its own RTP timestamp, 33 ms from each neighbour), so the presented rate
  // counts presentedFrames over the window, less the frames read with the
  // same counter as the frame before: a new capture (new RTP timestamp) of a
  // counter redrawn every 16 ms cannot show the same value, unless the
  // encoder left the strip as it was, so such a frame is not counted as a
  // new picture.
  const first = got.frames[0];
  const last = got.frames[got.frames.length - 1];
  const presentedFps =
    last && last.cb > first.cb ? (last.presented - first.presented - repeats) / ((last.cb - first.cb) / 1000) : NaN;
  const out0 = h0.outbound;
  const out1 = h1.outbound;
  const encoded = delta(out0, out1, "framesEncoded");
  const decoded = delta(v0, v1, "framesDecoded");
  const captured = delta(h0.source, h1.source, "frames");
  if (process.env.MIRRANT_BENCH_FRAMES) {
    fs.mkdirSync(process.env.MIRRANT_BENCH_FRAMES, { recursive: true });
    const name = `${String(++dumped).padStart(3, "0")}_${label.replace(/[^\w.-]+/g, "_")}`;
    fs.writeFileSync(
      path.join(process.env.MIRRANT_BENCH_FRAMES, `${name}.json`),
      JSON.stringify({ offset, frames: got.frames }),
    );
  }
  const row = {
    label,
    codec: out1?.codec ?? v1?.codec ?? "?",
    encoder: out1?.encoderImplementation ?? "?",
    scalability: out1?.scalabilityMode ?? "?",
    size: out1 ? `${out1.frameWidth}x${out1.frameHeight}` : "?",
    p50: percentile(latency, 50),
    p95: percentile(latency, 95),
    p99: percentile(latency, 99),
    recvP50: percentile(toReceive, 50),
    fps: presentedFps,
    readFps: distinct / elapsed,
    capturedFps: captured / elapsed,
    encodedFps: encoded / elapsed,
    skipped: Math.max(0, Math.round(captured - presentedFps * elapsed)),
    gaps,
    repeats,
    unreadable: got.unreadable,
    unmatched,
    backwards,
    encodeMs: encoded ? (delta(out0, out1, "totalEncodeTime") / encoded) * 1000 : NaN,
    decodeMs: decoded ? (delta(v0, v1, "totalDecodeTime") / decoded) * 1000 : NaN,
    jitterMs: perFrame(v0, v1, "jitterBufferDelay", "jitterBufferEmittedCount"),
    jitterTargetMs: perFrame(v0, v1, "jitterBufferTargetDelay", "jitterBufferEmittedCount"),
    jitterMinimumMs: perFrame(v0, v1, "jitterBufferMinimumDelay", "jitterBufferEmittedCount"),
    processingMs: perFrame(v0, v1, "totalProcessingDelay", "framesDecoded"),
    // Time a packet waits in the host's pacer, and first to last packet of a
    // frame on the viewer: together they show whether a large frame is paced
    // out at a rate tied to the bitrate.
    pacerMs: perFrame(out0, out1, "totalPacketSendDelay", "packetsSent"),
    assemblyMs: perFrame(v0, v1, "totalAssemblyTime", "framesAssembledFromMultiplePackets"),
    packetsPerFrame: delta(out0, out1, "packetsSent") / Math.max(1, delta(out0, out1, "framesSent")),
    frameKB: delta(out0, out1, "bytesSent") / Math.max(1, delta(out0, out1, "framesSent")) / 1000,
    // Key frames and frames over 2.5 times the average size: the receiver's
    // jitter estimate grows with the gap between its largest and average frame.
    keyFrames: delta(out0, out1, "keyFramesEncoded"),
    hugeFrames: delta(out0, out1, "hugeFramesSent"),
    kbps: (delta(out0, out1, "bytesSent") * 8) / elapsed / 1000,
    targetKbps: (out1?.targetBitrate ?? NaN) / 1000,
    limited: out1?.qualityLimitationReason ?? "?",
    hostCpu: cpu * 100,
    load,
  };
  console.log(
    `${label.padEnd(34)} accounting: ${frameAccounting(got, v0, v1, h0, h1, scene.stamps.slice(scene0, scene1), elapsed)}`,
  );
  console.log(
    `${label.padEnd(34)} ${String(row.codec).padEnd(10)} ${row.size.padEnd(9)} ` +
      `p50 ${fmt(row.p50, 1)} p95 ${fmt(row.p95, 1)} p99 ${fmt(row.p99, 1)} ms (→recv p50 ${fmt(row.recvP50, 1)}) | ` +
      `fps ${fmt(row.fps, 1)} (read ${fmt(row.readFps, 1)}, captured ${fmt(row.capturedFps, 1)}, encoded ${fmt(row.encodedFps, 1)}) skipped ${row.skipped} ` +
      `gaps ${gaps} rep ${repeats} unread ${got.unreadable} unmatched ${unmatched} backwards ${backwards} | enc ${fmt(row.encodeMs, 2)} dec ${fmt(row.decodeMs, 2)} ms ` +
      `pacer ${fmt(row.pacerMs, 1)} ms/packet, ${fmt(row.packetsPerFrame, 1)} packets ${fmt(row.frameKB, 1)} kB/frame, ` +
      `key ${row.keyFrames} huge ${row.hugeFrames}, assembly ${fmt(row.assemblyMs, 1)} | jitter buffer ${fmt(row.jitterMs, 1)} (target ${fmt(row.jitterTargetMs, 1)}, ` +
      `minimum ${fmt(row.jitterMinimumMs, 1)}) recv→decoded ${fmt(row.processingMs, 1)} ms | ` +
      `${fmt(row.kbps, 0)} of ${fmt(row.targetKbps, 0)} kbit/s lim ${row.limited} | host cpu ${fmt(row.hostCpu, 0)} % | ${row.encoder} ${row.scalability} | load ${load}`,
  );
  if (LIGHT) await lightWindow(ctx, label);
  return row;
}

/** Viewer frame vs the host's screen after the screen goes still: PSNR at several delays. */
async function staticSharpness(ctx, label, delaysMs = [250, 500, 1000, 2000, 4000]) {
  const { viewer, hostPage, scene, xserver } = ctx;
  await sleep(SETTLE_S * 1000);
  const moving0 = await hostStats(hostPage);
  await sleep(1000);
  scene.send("motion 0");
  if (STILL_COUNTER_MS > 0) await sleep(STILL_COUNTER_MS);
  scene.send("run 0");
  // What the host sends at rest against while moving: the second before the
  // motion stops, then the still phase's first second and the seconds after.
  const still = [await hostStats(hostPage)];
  const sampling = (async () => {
    await sleep(1000);
    still.push(await hostStats(hostPage));
    await sleep(delaysMs[delaysMs.length - 1] - 1000);
    still.push(await hostStats(hostPage));
  })();
  await viewer.page.evaluate(
    async ({ delaysMs, width, height }) => {
      const video = document.querySelector("video.remote-video");
      const shots = [];
      const start = performance.now();
      for (const d of delaysMs) {
        await new Promise((r) => setTimeout(r, Math.max(0, d - (performance.now() - start))));
        const canvas = document.createElement("canvas");
        canvas.width = width;
        canvas.height = height;
        const c = canvas.getContext("2d", { willReadFrequently: true });
        c.drawImage(video, 0, 0, width, height);
        shots.push({ d, w: video.videoWidth, px: c.getImageData(0, 0, width, height).data });
      }
      window.__shots = shots;
    },
    { delaysMs, width: xserver.width, height: xserver.height },
  );
  await sampling;
  // The host's own capture at rest, drawn from the sender's track on the
  // host page: tells a frame the capture missed from one the encoder left as it was.
  const captured = await hostPage.evaluate(
    async ({ width, height }) => {
      const track = window.__benchPc.getTransceivers()[0].sender.track;
      const video = document.createElement("video");
      video.muted = true;
      video.srcObject = new MediaStream([track]);
      const shown = new Promise((resolve) => video.requestVideoFrameCallback(() => resolve(true)));
      try {
        await video.play().catch(() => undefined);
        const ok = await Promise.race([shown, new Promise((r) => setTimeout(() => r(false), 3000))]);
        if (!ok) return null;
        const canvas = document.createElement("canvas");
        canvas.width = width;
        canvas.height = height;
        const c = canvas.getContext("2d", { willReadFrequently: true });
        c.drawImage(video, 0, 0, width, height);
        const px = c.getImageData(0, 0, width, height).data;
        window.__shots = [{ d: "capture", w: video.videoWidth, px }];
        // The same picture as RGB bytes, for the viewer's frames to be read against.
        let rgb = "";
        const row = new Uint8Array(width * 3);
        for (let y = 0; y < height; y++) {
          for (let x = 0; x < width; x++) for (let ch = 0; ch < 3; ch++) row[x * 3 + ch] = px[(y * width + x) * 4 + ch];
          rgb += String.fromCharCode(...row);
        }
        return btoa(rgb);
      } finally {
        video.pause();
        video.srcObject = null;
      }
    },
    { width: xserver.width, height: xserver.height },
  );
  const file = path.join(ctx.dir, "host.ppm");
  await scene.dump(file);
  const ppm = fs.readFileSync(file);
  const headerEnd = ppm.indexOf("255\n") + 4;
  const rgb = ppm.subarray(headerEnd).toString("base64");
  // Whole screen; the page of text alone (left of the moving region, below
  // the counter, above the task bar); and the counter strip, which tells
  // whether the last change on the host reached the viewer at all.
  const W = xserver.width;
  const H = xserver.height;
  // The moving region as scene.c places it, and the screen without it.
  const mw = Math.floor(W / 2);
  const moving = [W - mw - 40, 2 * BLOCK + 60, W - 40, 2 * BLOCK + 60 + Math.floor(H / 2)];
  const regions = {
    screen: [0, 0, W, H],
    text: [0, 2 * BLOCK + 40, Math.floor(W / 2) - 60, H - 40],
    counter: [0, 0, BLOCK * BITS, 2 * BLOCK],
    moving,
    rest: [0, 0, W, H, moving],
    taskbar: [0, H - 40, W, H],
  };
  // The mouse pointer: the capture draws it into the frame, the screen's
  // read-back has none. A box around it, and the screen without it.
  const pointer = await pointerLocation(xserver.display);
  const pointerBox = [
    Math.max(0, pointer.x - 8),
    Math.max(0, pointer.y - 8),
    Math.min(W, pointer.x + 40),
    Math.min(H, pointer.y + 40),
  ];
  // The moving region against the screen's bars one and two redraws
  // earlier (they scroll right by 7 px a redraw): which picture a stale one shows.
  regions.movingBack1 = [moving[0], moving[1], moving[2] - 7, moving[3], null, 7];
  regions.movingBack2 = [moving[0], moving[1], moving[2] - 14, moving[3], null, 14];
  regions.pointer = pointerBox;
  regions.unpointed = [0, 0, W, H, pointerBox];
  const shotsPsnr = (page, against = rgb, keep = false) =>
    page.evaluate(
      ({ rgb64, regions, W, keep }) => {
        const bin = atob(rgb64);
        const out = [];
        // `shift`: the frame's pixel at x against the screen's at x + shift.
        const psnr = (px, [x0, y0, x1, y1, hole, shift = 0]) => {
          let sum = 0;
          let n = 0;
          for (let y = y0; y < y1; y++)
            for (let x = x0; x < x1; x++) {
              if (hole && x >= hole[0] && x < hole[2] && y >= hole[1] && y < hole[3]) continue;
              const i = y * W + x;
              for (let ch = 0; ch < 3; ch++) {
                const e = px[i * 4 + ch] - bin.charCodeAt((i + shift) * 3 + ch);
                sum += e * e;
              }
              n += 3;
            }
          return sum === 0 ? Infinity : 10 * Math.log10((255 * 255 * n) / sum);
        };
        // Where a frame is plainly wrong: the box around the pixels off by
        // more than 64 in a channel, within `box`, and how many they are.
        const wrong = (px, [x0, y0, x1, y1]) => {
          let n = 0;
          const b = [x1, y1, -1, -1];
          for (let y = y0; y < y1; y++)
            for (let x = x0; x < x1; x++) {
              const i = y * W + x;
              let off = false;
              for (let ch = 0; ch < 3; ch++) if (Math.abs(px[i * 4 + ch] - bin.charCodeAt(i * 3 + ch)) > 64) off = true;
              if (!off) continue;
              n++;
              b[0] = Math.min(b[0], x);
              b[1] = Math.min(b[1], y);
              b[2] = Math.max(b[2], x);
              b[3] = Math.max(b[3], y);
            }
          if (!n) return "none";
          // That box against the bars one and two redraws earlier.
          const box = [b[0], b[1], Math.min(b[2] + 1, x1 - 14), b[3] + 1];
          const back = [7, 14].map((shift) => psnr(px, [...box, null, shift]).toFixed(1));
          return `${n} px in x ${b[0]}-${b[2]}, y ${b[1]}-${b[3]} (that box against 1 / 2 redraws earlier ${back.join(" / ")} dB)`;
        };
        for (const shot of window.__shots) {
          const r = { d: shot.d, w: shot.w, movingWrong: wrong(shot.px, regions.moving) };
          for (const [name, box] of Object.entries(regions)) r[name] = psnr(shot.px, box);
          out.push(r);
        }
        if (!keep) window.__shots = null;
        return out;
      },
      { rgb64: against, regions, W, keep },
    );
  const result = await shotsPsnr(viewer.page, rgb, captured !== null);
  const capture = captured ? (await shotsPsnr(hostPage))[0] : null;
  // The viewer's frames against what the host's capture itself holds at rest
  // (its pointer and its chroma included): how far the encoder is from the
  // sharpest picture it was given.
  const againstCapture = captured ? await shotsPsnr(viewer.page, captured) : null;
  for (const [i, r] of result.entries()) {
    r.psnr = r.screen;
    r.capture = againstCapture ? againstCapture[i].screen : NaN;
  }
  const last = result[result.length - 1];
  // Sent kbit/s, frames encoded per second and QP per frame over a span of the host's stats.
  const span = (a, b) => {
    const s = (b.timestamp - a.timestamp) / 1000;
    const o0 = a.outbound;
    const o1 = b.outbound;
    const frames = delta(o0, o1, "framesEncoded");
    return (
      `${fmt((delta(o0, o1, "bytesSent") * 8) / s / 1000, 0)} kbit/s ${fmt(frames / s, 1)} fps ` +
      `qp ${fmt(frames ? delta(o0, o1, "qpSum") / frames : NaN, 0)}`
    );
  };
  console.log(
    `${label.padEnd(34)} still screen PSNR: ${result.map((r) => `${r.d} ms ${fmt(r.screen, 1)} dB`).join(", ")}; ` +
      `against the host's capture ${result.map((r) => fmt(r.capture, 1)).join(", ")} dB; ` +
      `text alone ${result.map((r) => fmt(r.text, 1)).join(", ")} dB; ` +
      `moving region ${result.map((r) => fmt(r.moving, 1)).join(", ")} dB; ` +
      `all but it ${result.map((r) => fmt(r.rest, 1)).join(", ")} dB; task bar ${fmt(last.taskbar, 1)} dB; ` +
      `pointer at ${pointer.x},${pointer.y}: box ${fmt(last.pointer, 1)} dB, screen without it ${fmt(last.unpointed, 1)} dB; ` +
      `moving region against the bars 1 / 2 redraws earlier ${fmt(last.movingBack1, 1)} / ${fmt(last.movingBack2, 1)} dB, ` +
      `wrong pixels ${last.movingWrong} (host's capture: ${capture?.movingWrong ?? "-"}); ` +
      `host's capture: ${capture ? `screen ${fmt(capture.screen, 1)}, moving region ${fmt(capture.moving, 1)} (1 / 2 redraws earlier ${fmt(capture.movingBack1, 1)} / ${fmt(capture.movingBack2, 1)}), text ${fmt(capture.text, 1)}, task bar ${fmt(capture.taskbar, 1)}, pointer box ${fmt(capture.pointer, 1)}, without it ${fmt(capture.unpointed, 1)} dB` : "no frame"}; last change shown: ${last.counter > 30 ? "yes" : "no"} ` +
      `(counter strip ${fmt(last.counter, 1)} dB; received frame ${last.w} px wide) | host sent: moving ${span(moving0, still[0])}, ` +
      `still 0-1 s ${span(still[0], still[1])}, 1-${delaysMs[delaysMs.length - 1] / 1000} s ${span(still[1], still[2])}, ` +
      `target ${fmt((still[2].outbound?.targetBitrate ?? NaN) / 1000, 0)} kbit/s | load ${loadLine()}`,
  );
  scene.send("run 1");
  scene.send("motion 1");
  return result;
}

/**
 * Viewer: sets the screen receiver's playout knob for one case and returns
 * what the receiver reads back. "" puts back what it had before the first case.
 */
async function setViewerJitter(viewerPage, value) {
  return viewerPage.evaluate((value) => {
    const list = window.__e2ePeerConnections;
    const pc = list[list.length - 1];
    const video = document.querySelector("video.remote-video");
    const ids = new Set((video?.srcObject?.getVideoTracks() ?? []).map((t) => t.id));
    const receiver = pc.getReceivers().find((r) => r.track && ids.has(r.track.id));
    if (!receiver) return "no screen receiver";
    if (!window.__jitterOriginal)
      window.__jitterOriginal = {
        target: receiver.jitterBufferTarget ?? null,
        hint: receiver.playoutDelayHint ?? null,
      };
    const o = window.__jitterOriginal;
    if ("jitterBufferTarget" in receiver) receiver.jitterBufferTarget = o.target;
    if ("playoutDelayHint" in receiver) receiver.playoutDelayHint = o.hint;
    if (value === "hint0") {
      if (!("playoutDelayHint" in receiver)) return "no playoutDelayHint";
      receiver.playoutDelayHint = 0;
    } else if (value !== "") {
      if (!("jitterBufferTarget" in receiver)) return "no jitterBufferTarget";
      receiver.jitterBufferTarget = Number(value);
    }
    return `jitterBufferTarget ${receiver.jitterBufferTarget} playoutDelayHint ${receiver.playoutDelayHint}`;
  }, value);
}

async function setPreset(viewerPage, preset) {
  await viewerPage.evaluate((p) => window.__e2ePeerSession().setQualityPreset(p), preset);
}

/** Viewer: whether the session's video sections carry the playout-delay RTP header extension. */
async function playoutDelayExtension(viewerPage) {
  return viewerPage.evaluate(() => {
    const list = window.__e2ePeerConnections;
    const pc = list[list.length - 1];
    const uri = "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";
    const inVideo = (sdp) =>
      (sdp ?? "")
        .split(/\r?\nm=/)
        .filter((section) => section.startsWith("video"))
        .some((section) => section.includes(uri));
    const [offer, answer] =
      pc.remoteDescription?.type === "offer"
        ? [pc.remoteDescription, pc.localDescription]
        : [pc.localDescription, pc.remoteDescription];
    return `offer ${inVideo(offer?.sdp) ? "yes" : "no"}, answer ${inVideo(answer?.sdp) ? "yes" : "no"}`;
  });
}

/**
 * One session at `width`×`height`: every case of the options in it. `trials`
 * is the host browser's --force-fieldtrials ("none" leaves it out), `round`
 * the round the rows carry when each round is a session of its own.
 */
async function runResolution(width, height, sceneBin, dir, allCpus, trials = "none", sessionRound = null) {
  const cdpPort = await freePort();
  const hostFlags = [
    `--remote-debugging-port=${cdpPort}`,
    ...(trials === "none" ? [] : [`--force-fieldtrials=${trials}`]),
  ];
  // Across the lab: two wires in a row, a quarter of the round trip each way on each, 1 - (1 - p)² = loss.
  const wire = LAB ? { delayMs: LAB_RTT / 4, lossPercent: 100 * (1 - Math.sqrt(1 - LAB_LOSS / 100)) } : null;
  const world = wire
    ? await createNativeLabWorld({
        host: { nat: "port-restricted", wire },
        viewer: { nat: "port-restricted", wire },
        width,
        height,
        hostFlags,
      })
    : await createNativeWorld({ width, height, hostFlags });
  // The host's browser, and so its DevTools port, is at the lab's host site.
  const unforward = wire ? await forwardFromNamespace(world.lab.sites.host.lan, cdpPort) : null;
  if (wire) console.log(`network lab: peers ${LAB_RTT} ms RTT and ${LAB_LOSS} % loss each way apart`);
  let scene = null;
  let host = null;
  const rows = [];
  try {
    const hostId = await world.hostDeskId();
    await world.requestAndAcceptOnNativeWindow(hostId);
    await sessionScreen(world.viewer.page).waitFor({ timeout: 30_000 });
    await waitForRemoteVideo(world.viewer.page, 40_000);
    await exposePeerSession(world.viewer.page);
    console.log(
      `${width}x${height} session, host trials ${trials}: playout-delay extension ${await playoutDelayExtension(world.viewer.page)}`,
    );
    host = await connectHost(cdpPort);
    scene = await startScene(sceneBin, world.xserver.display);
    await armReader(world.viewer.page, width);
    // The receiver's jitter buffer starts the session high and comes down
    // over the first seconds of a moving picture.
    await sleep(WARMUP_S * 1000);
    const nativePid = world.native.child.proc.pid;
    const ctx = { viewer: world.viewer, hostPage: host.page, scene, nativePid, xserver: world.xserver, dir };
    const res = `${width}x${height}`;

    for (const cores of CORES) {
      const cpus = cores === "all" ? allCpus : (await idlestCores(Number(cores))).join(",");
      pinTree(nativePid, cpus);
      const coreLabel = cores === "all" ? "all cores" : `${cores} cores [${cpus}]`;
      const coreKey = cores === "all" ? "all cores" : `${cores} cores`;
      for (let round = 1; round <= SESSION_ROUNDS; round++) {
        for (const codec of CODECS) {
          const set = await setScreenCodec(host.page, codec, "__benchPc");
          if (set !== "ok") {
            console.log(`${res} ${coreLabel} ${codec}: ${set}`);
            continue;
          }
          for (const mode of MODES) {
            if (mode) await setScalability(host.page, mode);
            // The receiver's jitter buffer takes a few seconds to forget a slow codec.
            await sleep(CODEC_SETTLE_S * 1000);
            const name = mode ? `${codec} ${mode}` : codec;
            for (const preset of PRESETS) {
              await setPreset(world.viewer.page, preset);
              const row = await measure(ctx, `${res} ${coreLabel} ${name} ${preset}`);
              rows.push({ key: `${res} ${coreKey} ${name} ${preset}`, round, ...row });
            }
          }
        }
      }
    }

    // Jitter-buffer target of the viewer's screen receiver, on the session's
    // own codec and the default preset, at the first core setting.
    if (JITTER.length) {
      const { coreLabel, coreKey } = await pinToFirstCoreSetting(nativePid, allCpus);
      await setPreset(world.viewer.page, "auto");
      await setScreenCodec(host.page, "negotiated", "__benchPc");
      for (let round = 1; round <= SESSION_ROUNDS; round++) {
        // Each round starts one case later, so that the buffer's slow drift
        // over a session falls on every case alike.
        const order = inRoundOrder(JITTER, round);
        for (const value of order) {
          const name =
            value === "" ? "receiver as is" : value === "hint0" ? "playoutDelayHint 0" : `jitterBufferTarget ${value}`;
          console.log(`${res} ${coreLabel} ${name}: ${await setViewerJitter(world.viewer.page, value)}`);
          await sleep(CODEC_SETTLE_S * 1000);
          const row = await measure(ctx, `${res} ${coreLabel} ${name}`);
          rows.push({ key: `${res} ${coreKey} ${name}`, round, ...row });
        }
      }
      await setViewerJitter(world.viewer.page, "");
    }

    if (VARIANTS.length) {
      const { coreLabel, coreKey } = await pinToFirstCoreSetting(nativePid, allCpus);
      await setPreset(world.viewer.page, "auto");
      await setScreenCodec(host.page, "negotiated", "__benchPc");
      // The encoder's own scalability mode for one screen encoding is L1T1
      // (getStats says so), and a mode once set stays until another is.
      const { scalabilityMode, ...inForce } = await senderSettings(host.page, null);
      const base = { ...inForce, scalabilityMode: scalabilityMode ?? "L1T1" };
      for (let round = 1; round <= SESSION_ROUNDS; round++) {
        // Each round starts one variant later, as the jitter cases do, so
        // that the buffer's drift over a session does not fall on the same
        // variants every round.
        const order = inRoundOrder(VARIANTS, round);
        for (const variant of order) {
          const { codec = "negotiated", preset = "auto", ...settings } = variantSettings(variant);
          await setScreenCodec(host.page, codec, "__benchPc");
          await senderSettings(host.page, base);
          // The preset's limits reach the host's sender over the session's
          // own channel, after the base settings and before the variant's own.
          await setPreset(world.viewer.page, preset);
          await sleep(1000);
          const applied = { codec, preset, ...(await senderSettings(host.page, settings)) };
          console.log(`${res} ${coreLabel} variant ${variant}: ${JSON.stringify(applied)}`);
          await sleep(CODEC_SETTLE_S * 1000);
          const label = `${res} ${coreLabel} ${variant}`;
          const row = await measure(ctx, label);
          rows.push({ key: `${res} ${coreKey} ${variant}`, round, ...row, psnr: await staticSharpness(ctx, label) });
        }
      }
      await setPreset(world.viewer.page, "auto");
      await setScreenCodec(host.page, "negotiated", "__benchPc");
      await senderSettings(host.page, base);
    }

    // Content hint, capture frame rate and static sharpness, on the
    // session's own codec and the default preset, at the first core
    // setting; the variants alternate, round after round, so a change of
    // the machine's load falls on all of them.
    const cores = CORES[0];
    const cpus = cores === "all" ? allCpus : (await idlestCores(Number(cores))).join(",");
    pinTree(nativePid, cpus);
    const coreLabel = cores === "all" ? "all cores" : `${cores} cores [${cpus}]`;
    const coreKey = cores === "all" ? "all cores" : `${cores} cores`;
    await setPreset(world.viewer.page, "auto");
    const original = await setHostTrack(host.page, null, null);
    console.log(`host screen track: contentHint "${original.hint}", frame rate ${original.frameRate}`);
    for (const codec of HINT_CODECS) {
      await setScreenCodec(host.page, codec, "__benchPc");
      await sleep(CODEC_SETTLE_S * 1000);
      for (let round = 1; round <= SESSION_ROUNDS; round++) {
        for (const hint of HINTS) {
          const t = await setHostTrack(host.page, hint, null);
          const label = `${res} ${coreLabel} ${codec} hint "${t.hint}"`;
          const key = `${res} ${coreKey} ${codec} hint "${t.hint}"`;
          const row = await measure(ctx, label);
          rows.push({ key, round, ...row, psnr: await staticSharpness(ctx, label) });
        }
      }
    }
    await setScreenCodec(host.page, "negotiated", "__benchPc");
    await setHostTrack(host.page, original.hint, null);
    if (CAPTURE.length) await sleep(CODEC_SETTLE_S * 1000);
    for (let round = 1; round <= SESSION_ROUNDS; round++) {
      for (const capture of CAPTURE) {
        const t = await setHostTrack(host.page, null, capture);
        const row = await measure(ctx, `${res} ${coreLabel} capture ${capture} (${t.frameRate} fps)`);
        rows.push({ key: `${res} ${coreKey} capture ${capture}`, round, ...row });
      }
    }
    await setHostTrack(host.page, null, "30/60");
    if (!HOST_TRIALS.length) return rows;
    return rows.map((row) => ({ ...row, key: `${row.key} trials ${trials}`, round: sessionRound }));
  } catch (err) {
    await world.saveLogs(`bench-picture-${width}x${height}`).catch(() => undefined);
    throw err;
  } finally {
    scene?.stop();
    await host?.browser.close().catch(() => undefined);
    await unforward?.();
    await world.stop();
  }
}

/** One line per measured case: medians over the rounds, and the load seen. */
function printSummary(rows) {
  const byKey = new Map();
  for (const row of rows) {
    if (!byKey.has(row.key)) byKey.set(row.key, []);
    byKey.get(row.key).push(row);
  }
  console.log(`\nSummary (median of ${ROUNDS} round(s) per case):`);
  console.log(
    "| case | codec | sent | p50 | p95 | p99 | presented fps (read by the callback) | skipped | stale counter: unmatched / backwards / repeated (all rounds) | encode | decode | draw → received | pacer per packet | assembly | kB per frame | sent / target kbit/s | jitter buffer (target, minimum) | host CPU | still screen PSNR at 0.5 s / 1 s | load |",
  );
  console.log("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|");
  const med = (list, key) => percentile(list.map((r) => r[key]).filter(Number.isFinite), 50);
  const sum = (list, key) => list.reduce((n, r) => n + (r[key] ?? 0), 0);
  for (const [key, list] of byKey) {
    const loads = list.map((r) => Number(r.load.split(" ")[0]));
    const psnrAt = (d, region) =>
      percentile(
        list.flatMap((r) => (r.psnr ?? []).filter((p) => p.d === d).map((p) => p[region])),
        50,
      );
    const shown = list.filter((r) => r.psnr && r.psnr[r.psnr.length - 1].counter > 30).length;
    const psnr = list.some((r) => r.psnr)
      ? `${fmt(psnrAt(500, "screen"), 1)} / ${fmt(psnrAt(1000, "screen"), 1)} dB, text ${fmt(psnrAt(1000, "text"), 1)} dB, against the host's capture ${fmt(psnrAt(1000, "capture"), 1)} dB (worst ${fmt(Math.min(...list.flatMap((r) => (r.psnr ?? []).filter((p) => p.d === 1000).map((p) => p.capture))), 1)}), last change shown ${shown}/${list.length}`
      : "";
    console.log(
      `| ${key} | ${[...new Set(list.map((r) => r.codec))].join(" ")} | ${list[0].size} | ${fmt(med(list, "p50"), 0)} | ${fmt(med(list, "p95"), 0)} | ` +
        `${fmt(med(list, "p99"), 0)} | ${fmt(med(list, "fps"), 1)} (${fmt(med(list, "readFps"), 1)}) | ${fmt(med(list, "skipped"), 0)} | ` +
        `${sum(list, "unmatched")} / ${sum(list, "backwards")} / ${sum(list, "repeats")} | ${fmt(med(list, "encodeMs"), 1)} | ` +
        `${fmt(med(list, "decodeMs"), 1)} | ${fmt(med(list, "recvP50"), 0)} | ${fmt(med(list, "pacerMs"), 1)} | ` +
        `${fmt(med(list, "assemblyMs"), 1)} | ${fmt(med(list, "frameKB"), 1)} | ${fmt(med(list, "kbps"), 0)} / ${fmt(med(list, "targetKbps"), 0)} | ` +
        `${fmt(med(list, "jitterMs"), 0)} (${fmt(med(list, "jitterTargetMs"), 0)}, ${fmt(med(list, "jitterMinimumMs"), 0)}) | ` +
        `${fmt(med(list, "hostCpu"), 0)} % | ${psnr} | ` +
        `${fmt(Math.min(...loads), 1)}–${fmt(Math.max(...loads), 1)} |`,
    );
  }
}

async function main() {
  console.log(`Glass-to-glass picture benchmark — ${machineLine()}`);
  console.log(`Chromium: ${execFileSync("chromium", ["--version"], { encoding: "utf8" }).trim()}`);
  const scene = buildScene();
  const allCpus = `0-${os.cpus().length - 1}`;
  const rows = [];
  try {
    for (const [w, h] of RESOLUTIONS) {
      if (!HOST_TRIALS.length) {
        rows.push(...(await runResolution(w, h, scene.bin, scene.dir, allCpus)));
        continue;
      }
      for (let round = 1; round <= ROUNDS; round++) {
        // Each round starts one case later, so that a change of the
        // machine's load does not fall on the same case every round.
        for (const trials of inRoundOrder(HOST_TRIALS, round))
          rows.push(...(await runResolution(w, h, scene.bin, scene.dir, allCpus, trials, round)));
      }
    }
  } finally {
    fs.rmSync(scene.dir, { recursive: true, force: true });
  }
  printSummary(rows);
  const out = process.env.MIRRANT_BENCH_JSON;
  if (out) fs.writeFileSync(out, JSON.stringify(rows, null, 1));
  console.log(`done — load average ${loadLine()}`);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
