// Small helpers shared by the front-end benchmarks: statistics, options, the machine line.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import { descendants } from "../../e2e/harness/index.mjs";

/** @param {number[]} values @param {number} p 0..100 */
export function percentile(values, p) {
  if (!values.length) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  const rank = Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1));
  return sorted[rank];
}

/** @param {number[]} values */
export function median(values) {
  return percentile(values, 50);
}

/** @param {number} n @param {number} [digits] */
export function fmt(n, digits = 2) {
  return Number.isFinite(n) ? n.toFixed(digits) : String(n);
}

export function machineLine() {
  const cpus = os.cpus();
  const load = os
    .loadavg()
    .map((l) => l.toFixed(1))
    .join(" ");
  return `${cpus.length} cores (${cpus[0]?.model?.trim() ?? "unknown CPU"}), load average ${load}, node ${process.version}, ${os.platform()} ${os.release()}`;
}

/** The number after `--name` on the command line, or `fallback` when it is not given. */
export function numberOption(name, fallback) {
  const args = process.argv.slice(2);
  const i = args.indexOf(name);
  return i >= 0 ? Number(args[i + 1]) : fallback;
}

/** The text after `--name` on the command line, or `fallback` when it is not given. */
export function stringOption(name, fallback) {
  const args = process.argv.slice(2);
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
}

/**
 * Page clock (performance.timeOrigin + performance.now()) minus the system
 * clock, in ms: read at the moments Date.now() steps to the next millisecond,
 * where the system clock is exactly that whole millisecond.
 */
export async function pageClockOffset(page) {
  return page.evaluate(() => {
    const samples = [];
    for (let k = 0; k < 40; k++) {
      const start = Date.now();
      let now = start;
      let hr = 0;
      while (now === start) {
        hr = performance.timeOrigin + performance.now();
        now = Date.now();
      }
      const after = performance.timeOrigin + performance.now();
      // The step happened between the last read before it and the first after.
      samples.push((hr + after) / 2 - now);
    }
    samples.sort((a, b) => a - b);
    return { offset: samples[samples.length >> 1], spread: samples[samples.length - 1] - samples[0] };
  });
}

/** The `count` cores with the most idle time over one second (from /proc/stat). */
export async function idlestCores(count) {
  const read = () =>
    fs
      .readFileSync("/proc/stat", "utf8")
      .split("\n")
      .filter((l) => /^cpu\d+ /.test(l))
      .map((l) => {
        const f = l.split(/\s+/);
        return { cpu: Number(f[0].slice(3)), idle: Number(f[4]) + Number(f[5]) };
      });
  const a = read();
  await new Promise((r) => setTimeout(r, 1000));
  const b = read();
  return b
    .map((x, i) => ({ cpu: x.cpu, idle: x.idle - a[i].idle }))
    .sort((x, y) => y.idle - x.idle)
    .slice(0, count)
    .map((x) => x.cpu)
    .sort((x, y) => x - y);
}

/** Sets the CPU affinity (all threads) of a process and everything it started; `cpuList` as taskset takes it. */
export function pinTree(rootPid, cpuList) {
  for (const pid of [rootPid, ...descendants(rootPid)]) {
    try {
      execFileSync("taskset", ["-a", "-p", "-c", cpuList, String(pid)], { stdio: "ignore" });
    } catch {
      // the process ended meanwhile
    }
  }
}

/**
 * Host page: switches the codec of the screen slot's sender
 * (RTCRtpEncodingParameters.codec; every codec is negotiated) or, for
 * "negotiated", to the session's own first codec. `pcGlobal` names
 * the page's global holding the peer connection (or a list, the last one
 * counts). Resolves "ok" or why not.
 */
export async function setScreenCodec(page, codec, pcGlobal) {
  return page.evaluate(
    async ({ name, pcGlobal }) => {
      const held = window[pcGlobal];
      const pc = Array.isArray(held) ? held[held.length - 1] : held;
      const sender = pc.getTransceivers()[0].sender;
      const params = sender.getParameters();
      const enc = params.encodings[0];
      // A codec once set stays until another is set, so "negotiated" sets
      // the one the session chose: the first of the screen slot's section
      // of the local description.
      let wanted = name;
      if (name === "negotiated") {
        const section = pc.localDescription.sdp.split("\r\nm=")[1];
        const pt = section.split("\r\n")[0].split(" ")[3];
        wanted = new RegExp(`a=rtpmap:${pt} ([\\w-]+)/`).exec(section)[1].toLowerCase();
      }
      const c = params.codecs.find((x) => x.mimeType.toLowerCase() === `video/${wanted}`);
      if (!c) return `not negotiated: ${params.codecs.map((x) => x.mimeType).join(" ")}`;
      enc.codec = {
        mimeType: c.mimeType,
        clockRate: c.clockRate,
        ...(c.sdpFmtpLine ? { sdpFmtpLine: c.sdpFmtpLine } : {}),
      };
      try {
        await sender.setParameters(params);
        return "ok";
      } catch (err) {
        return String(err);
      }
    },
    { name: codec, pcGlobal },
  );
}
