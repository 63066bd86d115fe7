#!/usr/bin/env node
// Front-end session benchmark, on loopback with the real signaling server and
// two headless Chromium contexts (the end-to-end harness):
//   1. bundle size of web/dist (gzipped JS and CSS);
//   2. time from navigation to the own Desk ID shown;
//   3. time from the viewer's Connect click (host accepting at once) to the
//      first decoded frame of the host's screen;
//   4. received frame rate over 10 s, then per codec with the browser (both
//      pages) pinned to 2 cores and unpinned;
//   5. control-channel round trip for 1,000 small messages, beside the same
//      messages on the same channel with the application detached, and a
//      bare RTCDataChannel between the same two pages in the same run.
// Usage: MIRRANT_BUILD_DIR=build-e2e node bench/session/run.mjs [--runs N]
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";
import {
  bareRoundTrips,
  createWorld,
  openBareChannel,
  goOnline,
  homeScreen,
  launchBrowser,
  openDesk,
  pressDisconnect,
  requestSession,
  sessionScreen,
  startSignalServer,
  waitForRemoteVideo,
  waitUntil,
  webDist,
  sleep,
  descendants,
} from "../../e2e/harness/index.mjs";
import {
  fmt,
  idlestCores,
  machineLine,
  median,
  numberOption,
  percentile,
  pinTree,
  setScreenCodec,
  stringOption,
} from "./stats.mjs";

const runs = numberOption("--runs", 5);
const CODECS = stringOption("--codecs", "negotiated,vp8,vp9,h264,av1")
  .split(",")
  .map((c) => c.trim())
  .filter(Boolean);
const CODEC_SECONDS = numberOption("--codec-seconds", 10);

function bundleSize() {
  const assets = path.join(webDist, "assets");
  const rows = { js: { raw: 0, gz: 0, files: 0 }, css: { raw: 0, gz: 0, files: 0 } };
  for (const name of fs.readdirSync(assets)) {
    const ext = path.extname(name).slice(1);
    if (ext !== "js" && ext !== "css") continue;
    const data = fs.readFileSync(path.join(assets, name));
    rows[ext].raw += data.length;
    rows[ext].gz += zlib.gzipSync(data, { level: 9 }).length;
    rows[ext].files += 1;
  }
  return rows;
}

/** Navigation start → own Desk ID on screen, in a fresh context each time. */
async function startupTimes(browser, server, count) {
  const times = [];
  for (let i = 0; i < count; i++) {
    const context = await browser.newContext({ viewport: { width: 1180, height: 760 } });
    // The page's default signaling address is ws://127.0.0.1:8787/ws; point it
    // at the bench server before any script runs.
    await context.addInitScript((wsUrl) => {
      const w = window;
      w.__benchDeskShownAt = null;
      const check = () => {
        const el = document.querySelector(".desk-id-value");
        if (el && /^\d{3} \d{3} \d{3}$/.test(el.textContent.trim()) && w.__benchDeskShownAt === null) {
          w.__benchDeskShownAt = performance.now();
        }
      };
      new MutationObserver(check).observe(document, { subtree: true, childList: true, characterData: true });
      const Original = w.WebSocket;
      w.WebSocket = class extends Original {
        constructor(url, protocols) {
          super(String(url).startsWith("ws://127.0.0.1:8787/") ? wsUrl : url, protocols);
        }
      };
    }, server.wsUrl);
    const page = await context.newPage();
    await page.goto(`${server.httpUrl}/`);
    const t = await waitUntil(
      () => page.evaluate(() => window.__benchDeskShownAt),
      (v) => typeof v === "number",
      {
        timeoutMs: 15_000,
        what: "the Desk ID",
      },
    );
    times.push(t);
    await context.close();
  }
  return times;
}

/** Host accepts every request the moment its dialog appears. */
async function autoAccept(page) {
  await page.evaluate(() => {
    const click = () => {
      const btn = [...document.querySelectorAll("button")].find(
        (b) => b.textContent?.trim() === "Accept & Share Screen",
      );
      if (btn) btn.click();
    };
    new MutationObserver(click).observe(document.body, { subtree: true, childList: true });
  });
}

/** Viewer: stamp the Connect click and the first presented remote frame. */
async function armViewerStamps(page) {
  await page.evaluate(() => {
    const w = window;
    w.__bench = { clickAt: null, firstFrameAt: null };
    document.addEventListener(
      "click",
      (e) => {
        const b = e.target instanceof Element ? e.target.closest("button") : null;
        if (b && /^Connect/.test(b.textContent?.trim() ?? "")) w.__bench.clickAt = performance.now();
      },
      true,
    );
    const watch = () => {
      const v = document.querySelector("video.remote-video");
      if (!v || v.__benchWatched) return;
      v.__benchWatched = true;
      const onFrame = () => {
        if (w.__bench.firstFrameAt === null) w.__bench.firstFrameAt = performance.now();
      };
      if (v.requestVideoFrameCallback) v.requestVideoFrameCallback(onFrame);
      else v.addEventListener("loadeddata", onFrame, { once: true });
    };
    new MutationObserver(watch).observe(document.body, { subtree: true, childList: true });
    watch();
  });
}

async function connectToFirstFrame(world) {
  const { host, viewer, hostId } = world;
  await armViewerStamps(viewer.page);
  await requestSession(viewer.page, hostId);
  await sessionScreen(viewer.page).waitFor({ timeout: 20_000 });
  const stamps = await waitUntil(
    () => viewer.page.evaluate(() => window.__bench),
    (s) => s.firstFrameAt !== null,
    {
      timeoutMs: 20_000,
      what: "the first remote frame",
    },
  );
  return stamps.firstFrameAt - stamps.clickAt;
}

async function frameRate(page, seconds) {
  return page.evaluate(async (ms) => {
    const v = document.querySelector("video.remote-video");
    const pcs = window.__e2ePeerConnections;
    const pc = pcs[pcs.length - 1];
    const decoded = async () => {
      let n = 0;
      (await pc.getStats()).forEach((r) => {
        if (r.type === "inbound-rtp" && r.kind === "video") n += r.framesDecoded ?? 0;
      });
      return n;
    };
    let presented = 0;
    let run = true;
    const tick = () => {
      presented++;
      if (run) v.requestVideoFrameCallback(tick);
    };
    const d0 = await decoded();
    const t0 = performance.now();
    v.requestVideoFrameCallback(tick);
    await new Promise((r) => setTimeout(r, ms));
    run = false;
    const d1 = await decoded();
    const t1 = performance.now();
    return {
      decodedFps: ((d1 - d0) * 1000) / (t1 - t0),
      presentedFps: (presented * 1000) / (t1 - t0),
      size: `${v.videoWidth}x${v.videoHeight}`,
    };
  }, seconds * 1000);
}

// Request ids of one width, so every request and every answer has the same
// size in both measurements of the control channel.
const requestText = (i) =>
  JSON.stringify({
    type: "control",
    action: "request_permission",
    request_id: `bench-${String(i).padStart(4, "0")}`,
    permission: "control",
  });

/** Round trips through the application's control channel: a control request
 * that the host's dispatcher answers at once ("already granted"). Returns the
 * samples and the sizes of the last request and answer. */
async function controlChannelRtt(viewer, from, count) {
  return viewer.page.evaluate(
    async ([first, n, texts]) => {
      const pc = window.__e2ePeerConnections.findLast((p) => p.__e2eChannels.some((c) => c.label === "control"));
      const ch = pc.__e2eChannels.find((c) => c.label === "control");
      if (!ch || ch.readyState !== "open") throw new Error("control channel not open");
      const samples = [];
      let answerSize = 0;
      for (let i = 0; i < n; i++) {
        const text = texts[i];
        const id = JSON.parse(text).request_id;
        const t0 = performance.now();
        await new Promise((resolve, reject) => {
          const timer = setTimeout(() => reject(new Error(`no answer to ${id}`)), 5000);
          const onMessage = (e) => {
            if (typeof e.data === "string" && e.data.includes(id)) {
              answerSize = e.data.length;
              clearTimeout(timer);
              ch.removeEventListener("message", onMessage);
              resolve();
            }
          };
          ch.addEventListener("message", onMessage);
          ch.send(text);
        });
        samples.push(performance.now() - t0);
      }
      return { samples, requestSize: texts[n - 1].length, answerSize };
    },
    [from, count, Array.from({ length: count }, (_, i) => requestText(from + i))],
  );
}

/** The same round trips on the same channel with the application taken out
 * of it on both pages: the host page answers each request with the very
 * answer its dispatcher would send (same size, same channel, same
 * connection with the video beside it), the viewer's handler is detached. */
async function controlChannelEchoRtt(host, viewer, from, count) {
  const answerTemplate = JSON.stringify({
    type: "control",
    action: "permission_request_response",
    request_id: "bench-0000",
    permission: "control",
    granted: false,
    reason: "already_granted",
  });
  const swap = (page, echo, template) =>
    page.evaluate(
      ([on, t]) => {
        const w = window;
        const pc = w.__e2ePeerConnections.findLast((p) => p.__e2eChannels.some((c) => c.label === "control"));
        const ch = pc.__e2eChannels.find((c) => c.label === "control");
        if (on) {
          w.__benchSavedHandler = ch.onmessage;
          const [head, tail] = t ? t.split("bench-0000") : ["", ""];
          ch.onmessage = t
            ? (e) => {
                const at = e.data.indexOf("bench-");
                ch.send(head + e.data.slice(at, at + 10) + tail);
              }
            : null;
        } else {
          ch.onmessage = w.__benchSavedHandler;
          delete w.__benchSavedHandler;
        }
      },
      [echo, template],
    );
  await swap(host.page, true, answerTemplate);
  await swap(viewer.page, true, null);
  try {
    return await controlChannelRtt(viewer, from, count);
  } finally {
    await swap(host.page, false, null);
    await swap(viewer.page, false, null);
  }
}

/** A bare RTCDataChannel between the same two pages, echoing on the host. */
async function bareChannelRtt(host, viewer, count) {
  const close = await openBareChannel(viewer.page, host.page);
  try {
    const payload = requestText(0);
    return await bareRoundTrips(viewer.page, count, payload);
  } finally {
    await close();
  }
}

/** The browser's own process (the Chromium child of this script). */
function browserPid() {
  for (const pid of descendants(process.pid)) {
    try {
      if (fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim().startsWith("chrom")) return pid;
    } catch {
      // gone
    }
  }
  throw new Error("the browser's process was not found");
}

/** The codec the viewer receives the screen in. */
async function receivedCodec(page) {
  return page.evaluate(async () => {
    const pcs = window.__e2ePeerConnections;
    const report = await pcs[pcs.length - 1].getStats();
    let codecId = null;
    const codecs = {};
    report.forEach((r) => {
      if (r.type === "codec") codecs[r.id] = r.mimeType;
      if (r.type === "inbound-rtp" && r.kind === "video" && (r.framesDecoded ?? 0) > 0) codecId = r.codecId;
    });
    return codecs[codecId] ?? "?";
  });
}

/** Received frame rate per codec, the browser (host and viewer pages) pinned to 2 cores and then on all cores. */
async function codecFrameRates(world) {
  const pid = browserPid();
  const rows = [];
  for (const cores of ["2", "all"]) {
    const cpus = cores === "all" ? `0-${os.cpus().length - 1}` : (await idlestCores(2)).join(",");
    pinTree(pid, cpus);
    for (const codec of CODECS) {
      const set = await setScreenCodec(world.host.page, codec, "__e2ePeerConnections");
      if (set !== "ok") {
        console.log(`  ${codec}: ${set}`);
        continue;
      }
      await sleep(4000);
      const fr = await frameRate(world.viewer.page, CODEC_SECONDS);
      const load = os
        .loadavg()
        .map((l) => l.toFixed(1))
        .join(" ");
      const row = {
        cores: cores === "all" ? "all cores" : `2 cores [${cpus}]`,
        codec,
        got: await receivedCodec(world.viewer.page),
        ...fr,
        load,
      };
      rows.push(row);
      console.log(
        `  ${row.cores.padEnd(14)} ${codec.padEnd(10)} → ${row.got.padEnd(10)} ${fmt(fr.decodedFps, 2)} fps decoded, ${fmt(fr.presentedFps, 2)} presented (${fr.size}), load ${load}`,
      );
    }
  }
  pinTree(pid, `0-${os.cpus().length - 1}`);
  await setScreenCodec(world.host.page, "negotiated", "__e2ePeerConnections");
  return rows;
}

async function main() {
  console.log(`Front-end session benchmark — ${machineLine()}`);
  const b = bundleSize();
  console.log(
    `bundle: JS ${b.js.files} file(s) ${fmt(b.js.raw / 1024, 1)} KiB raw, ${fmt(b.js.gz / 1024, 1)} KiB gzipped; ` +
      `CSS ${b.css.files} file(s) ${fmt(b.css.raw / 1024, 1)} KiB raw, ${fmt(b.css.gz / 1024, 1)} KiB gzipped`,
  );

  {
    const server = await startSignalServer();
    const browser = await launchBrowser();
    try {
      await startupTimes(browser, server, 1); // warm the HTTP cache of the OS, not measured
      const t = await startupTimes(browser, server, 10);
      console.log(
        `navigation → Desk ID shown (10 fresh contexts): median ${fmt(median(t), 0)} ms, min ${fmt(Math.min(...t), 0)} ms, max ${fmt(Math.max(...t), 0)} ms`,
      );
    } finally {
      await browser.close();
      await server.stop();
    }
  }

  const world = await createWorld({ serverArgs: ["--request-limit", "0"] });
  try {
    // Reference: the bare channel between the two idle pages, before any session.
    const bareIdle = await bareChannelRtt(world.host, world.viewer, 1000);
    await autoAccept(world.host.page);
    const setup = [];
    for (let i = 0; i < runs; i++) {
      setup.push(await connectToFirstFrame(world));
      if (i < runs - 1) {
        await pressDisconnect(world.viewer.page);
        await homeScreen(world.viewer.page).waitFor({ timeout: 10_000 });
        await homeScreen(world.host.page).waitFor({ timeout: 10_000 });
      }
    }
    console.log(
      `Connect click → first decoded frame (host accepts at once, ${runs} sessions): median ${fmt(median(setup), 0)} ms, ` +
        `min ${fmt(Math.min(...setup), 0)} ms, max ${fmt(Math.max(...setup), 0)} ms`,
    );

    await waitForRemoteVideo(world.viewer.page);
    await sleep(2000);
    const fr = await frameRate(world.viewer.page, 10);
    console.log(
      `received over 10 s: ${fmt(fr.decodedFps, 2)} fps decoded, ${fmt(fr.presentedFps, 2)} fps presented (${fr.size})`,
    );
    if (CODEC_SECONDS > 0) {
      console.log(`received over ${CODEC_SECONDS} s per codec of the host's screen sender:`);
      await codecFrameRates(world);
    }

    // Alternating blocks, so a change of the machine's load falls on both.
    const control = [];
    const echo = [];
    let sizes = null;
    let echoSizes = null;
    for (let block = 0; block < 4; block++) {
      const app = await controlChannelRtt(world.viewer, block * 500, 250);
      const raw = await controlChannelEchoRtt(world.host, world.viewer, block * 500 + 250, 250);
      control.push(...app.samples);
      echo.push(...raw.samples);
      sizes = app;
      echoSizes = raw;
    }
    const bare = await bareChannelRtt(world.host, world.viewer, 1000);
    console.log(
      `round trip, 1,000 small messages one at a time (request ${sizes.requestSize} B, answer ${sizes.answerSize} B; echo ${echoSizes.requestSize} B / ${echoSizes.answerSize} B):\n` +
        `  control channel (request answered by the host's dispatcher): p50 ${fmt(percentile(control, 50), 3)} ms, p99 ${fmt(percentile(control, 99), 3)} ms\n` +
        `  same control channel, application detached, page echo:      p50 ${fmt(percentile(echo, 50), 3)} ms, p99 ${fmt(percentile(echo, 99), 3)} ms\n` +
        `  bare RTCDataChannel echo, same pages, during the session:     p50 ${fmt(percentile(bare, 50), 3)} ms, p99 ${fmt(percentile(bare, 99), 3)} ms\n` +
        `  bare RTCDataChannel echo, same pages, before any session:    p50 ${fmt(percentile(bareIdle, 50), 3)} ms, p99 ${fmt(percentile(bareIdle, 99), 3)} ms`,
    );
  } finally {
    await world.stop();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
