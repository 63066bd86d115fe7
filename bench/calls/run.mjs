#!/usr/bin/env node
// Call benchmark, on loopback with the real signaling server and two headless
// Chromium contexts (the end-to-end harness):
//   1. call set-up: from the viewer's "Audio Call" click (the host answering
//      the moment its panel shows "Accept") to the first samples of the
//      viewer's microphone heard from the host's call audio element;
//   2. the viewer's received screen frame rate during a video call, in
//      blocks alternating with the same measurement without a call.
// The fake microphone plays a generated continuous tone (a WAV file given to
// Chromium), so the first samples heard do not wait for the default fake
// device's next beep.
// Usage: MIRRANT_BUILD_DIR=build node bench/calls/run.mjs [--runs N] [--blocks N] [--seconds S]
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {
  callBanner,
  createWorld,
  pressCallButton,
  startCall,
  startSession,
  waitForBanner,
  waitForMovingWebcam,
  waitForRemoteVideo,
  waitUntil,
  grouped,
} from "../../e2e/harness/index.mjs";
import { fmt, machineLine, median, numberOption } from "../session/stats.mjs";

const runs = numberOption("--runs", 5);
const blocks = numberOption("--blocks", 3);
const seconds = numberOption("--seconds", 8);

/** A mono 16-bit WAV of a steady 440 Hz tone at half scale. */
function toneWav(file, lengthS = 10, rate = 48_000) {
  const samples = lengthS * rate;
  const data = Buffer.alloc(samples * 2);
  for (let i = 0; i < samples; i++) {
    data.writeInt16LE(Math.round(Math.sin((2 * Math.PI * 440 * i) / rate) * 16_000), i * 2);
  }
  const header = Buffer.alloc(44);
  header.write("RIFF", 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write("WAVE", 8);
  header.write("fmt ", 12);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20); // PCM
  header.writeUInt16LE(1, 22); // mono
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write("data", 36);
  header.writeUInt32LE(data.length, 40);
  fs.writeFileSync(file, Buffer.concat([header, data]));
}

/** Host: answers every call the moment "Accept" shows, and stamps the first tone heard from the call's audio element. */
async function armHost(page) {
  await page.evaluate(() => {
    const w = window;
    // Wall-clock milliseconds, comparable between the pages of one machine.
    const now = () => performance.timeOrigin + performance.now();
    w.__benchCall = { heardAt: null };
    w.__benchAudio ??= new AudioContext();
    void w.__benchAudio.resume();
    w.__benchAnswering ??= new MutationObserver(() => {
      const accept = [...document.querySelectorAll(".call-banner-incoming button")].find(
        (b) => b.textContent?.trim() === "Accept",
      );
      if (accept && !accept.__benchClicked) {
        accept.__benchClicked = true;
        accept.click();
      }
    });
    w.__benchAnswering.observe(document.body, { subtree: true, childList: true });
    let tapped = null;
    const analyser = w.__benchAudio.createAnalyser();
    analyser.fftSize = 256;
    const samples = new Float32Array(analyser.fftSize);
    const poll = () => {
      if (w.__benchCall.heardAt !== null) return;
      const audio = document.querySelector("audio.call-voice-audio");
      const stream = audio?.srcObject ?? null;
      if (stream && stream !== tapped && !audio.paused && !audio.muted) {
        tapped = stream;
        w.__benchAudio.createMediaStreamSource(stream).connect(analyser);
      }
      if (tapped) {
        analyser.getFloatTimeDomainData(samples);
        let sum = 0;
        for (const s of samples) sum += s * s;
        if (Math.sqrt(sum / samples.length) > 0.005) {
          w.__benchCall.heardAt = now();
          return;
        }
      }
      setTimeout(poll, 1);
    };
    poll();
  });
}

/** Viewer: stamps the click on "Audio Call". */
async function armViewer(page) {
  await page.evaluate(() => {
    const w = window;
    const now = () => performance.timeOrigin + performance.now();
    w.__benchCall = { clickAt: null };
    document.addEventListener(
      "click",
      (e) => {
        const b = e.target instanceof Element ? e.target.closest("button") : null;
        if (b && b.textContent?.trim() === "Audio Call" && w.__benchCall.clickAt === null)
          w.__benchCall.clickAt = now();
      },
      true,
    );
  });
}

async function callSetUp(world) {
  const { host, viewer } = world;
  await armHost(host.page);
  await armViewer(viewer.page);
  await startCall(viewer.page, "audio");
  const heardAt = await waitUntil(
    () => host.page.evaluate(() => window.__benchCall.heardAt),
    (v) => typeof v === "number",
    { timeoutMs: 20_000, intervalMs: 20, what: "the host to hear the viewer's tone" },
  ).catch(async (err) => {
    const state = await host.page.evaluate(() => {
      const audio = document.querySelector("audio.call-voice-audio");
      return {
        banner: document.querySelector(".call-banner")?.textContent ?? null,
        audio: audio && { paused: audio.paused, muted: audio.muted, stream: !!audio.srcObject },
        context: window.__benchAudio?.state,
      };
    });
    throw new Error(`${err.message}; host: ${JSON.stringify(state)}`);
  });
  const clickAt = await viewer.page.evaluate(() => window.__benchCall.clickAt);
  await pressCallButton(viewer.page, "End Call");
  await waitForBanner(viewer.page, /Call ended/);
  await viewer.page.locator(".call-menu-wrap > button:not([disabled])").waitFor({ timeout: 15_000 });
  return heardAt - clickAt;
}

/** The viewer's shared screen over `ms`: frames decoded by its receiver and presented by the video element. */
async function screenFrameRate(page, ms) {
  return page.evaluate(async (ms) => {
    const v = document.querySelector("video.remote-video");
    const pcs = window.__e2ePeerConnections;
    const pc = pcs[pcs.length - 1];
    // The screen arrives on the first slot the viewer lays out.
    const receiver = pc.getTransceivers()[0].receiver;
    const decoded = async () => {
      let n = 0;
      (await receiver.getStats()).forEach((r) => {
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
    return { decoded: ((d1 - d0) * 1000) / (t1 - t0), presented: (presented * 1000) / (t1 - t0) };
  }, ms);
}

async function startVideoCall(world) {
  const { host, viewer } = world;
  // The host still answers by itself (armed for the set-up figure).
  await startCall(viewer.page, "video");
  await waitForMovingWebcam(viewer.page, `Host ${grouped(world.hostId)} camera`);
  await waitForMovingWebcam(host.page, `Viewer ${grouped(world.viewerId)} camera`);
}

async function endCall(world) {
  await pressCallButton(world.viewer.page, "End Call");
  await waitForBanner(world.viewer.page, /Call ended/);
  await callBanner(world.viewer.page).waitFor({ state: "detached", timeout: 15_000 });
}

async function main() {
  console.log(`Call benchmark — ${machineLine()}`);
  const tone = path.join(os.tmpdir(), `mirrant-bench-tone-${process.pid}.wav`);
  toneWav(tone);
  const world = await createWorld({ browserArgs: [`--use-file-for-fake-audio-capture=${tone}`] });
  try {
    await startSession(world, { choices: { control: false, clipboard: false, fileTransfer: false, audio: false } });
    await waitForRemoteVideo(world.viewer.page);
    await world.viewer.page.locator(".call-menu-wrap > button:not([disabled])").waitFor({ timeout: 20_000 });

    const setUps = [];
    for (let i = 0; i < runs; i++) setUps.push(await callSetUp(world));
    console.log(
      `call set-up ("Audio Call" click → first tone heard from the host's call audio), ${runs} calls: ` +
        `median ${fmt(median(setUps), 0)} ms (min ${fmt(Math.min(...setUps), 0)}, max ${fmt(Math.max(...setUps), 0)}); ` +
        `all: ${setUps.map((t) => fmt(t, 0)).join(", ")}`,
    );

    const without = [];
    const during = [];
    for (let b = 0; b < blocks; b++) {
      without.push(await screenFrameRate(world.viewer.page, seconds * 1000));
      await startVideoCall(world);
      during.push(await screenFrameRate(world.viewer.page, seconds * 1000));
      await endCall(world);
    }
    const avg = (list, key) => list.reduce((sum, r) => sum + r[key], 0) / list.length;
    const row = (name, list) =>
      `${name}: decoded ${fmt(avg(list, "decoded"))} fps, presented ${fmt(avg(list, "presented"))} fps ` +
      `(blocks: ${list.map((r) => fmt(r.decoded, 1)).join(", ")})`;
    console.log(`received screen frame rate, ${blocks} blocks of ${seconds} s each, alternating:`);
    console.log(`  ${row("without a call  ", without)}`);
    console.log(`  ${row("during video call", during)}`);
    console.log(`  difference: ${fmt(avg(without, "decoded") - avg(during, "decoded"))} fps decoded`);
  } finally {
    await world.stop();
    fs.rmSync(tone, { force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
