// @ts-check
// A private X server (Xvfb) on a free display number chosen by the server
// itself (-displayfd), and small xdotool helpers against it.
import { spawn, execFile } from "node:child_process";
import { which } from "./paths.mjs";

/**
 * @typedef {object} XServer
 * @property {string} display e.g. ":99"
 * @property {number} width
 * @property {number} height
 * @property {import("node:child_process").ChildProcess} proc
 * @property {() => string} output
 * @property {() => Promise<void>} stop
 */

/**
 * @param {{ width?: number, height?: number }} [options]
 * @returns {Promise<XServer>}
 */
export async function startXvfb(options = {}) {
  const width = options.width ?? 1920;
  const height = options.height ?? 1080;
  const xvfb = which("Xvfb");
  if (!xvfb) throw new Error("Xvfb not found on PATH (apt-get install xvfb)");
  const proc = spawn(
    xvfb,
    ["-displayfd", "3", "-screen", "0", `${width}x${height}x24`, "-nolisten", "tcp", "-noreset"],
    {
      stdio: ["ignore", "pipe", "pipe", "pipe"],
    },
  );
  let out = "";
  proc.stdout?.on("data", (d) => (out += d));
  proc.stderr?.on("data", (d) => (out += d));
  const exited = new Promise((resolve) => proc.once("exit", resolve));
  const fd3 = /** @type {import("node:stream").Readable} */ (proc.stdio[3]);
  const display = await new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error(`Xvfb did not report its display; output:\n${out}`)), 15_000);
    fd3.on("data", (d) => {
      text += d.toString();
      const m = text.match(/(\d+)\s*\n/);
      if (m) {
        clearTimeout(timer);
        resolve(`:${m[1]}`);
      }
    });
    proc.once("exit", () => {
      clearTimeout(timer);
      reject(new Error(`Xvfb exited early; output:\n${out}`));
    });
  });
  let stopped = false;
  return {
    display: /** @type {string} */ (display),
    width,
    height,
    proc,
    output: () => out,
    async stop() {
      if (stopped) return;
      stopped = true;
      if (proc.exitCode !== null || proc.signalCode !== null) return;
      proc.kill("SIGTERM");
      const t = setTimeout(() => proc.kill("SIGKILL"), 3000);
      await exited;
      clearTimeout(t);
    },
  };
}

/**
 * Runs xdotool on a display; resolves with its stdout.
 * @param {string} display
 * @param {string[]} args
 * @returns {Promise<string>}
 */
export function xdotool(display, args) {
  const bin = which("xdotool");
  if (!bin) return Promise.reject(new Error("xdotool not found on PATH (apt-get install xdotool)"));
  return new Promise((resolve, reject) => {
    execFile(bin, args, { env: { ...process.env, DISPLAY: display }, timeout: 15_000 }, (err, stdout, stderr) => {
      if (err) reject(new Error(`xdotool ${args.join(" ")} failed: ${err.message} ${stderr}`));
      else resolve(stdout);
    });
  });
}

/**
 * @typedef {object} MonitorLayout
 * @property {string} name
 * @property {number} x
 * @property {number} y
 * @property {number} width
 * @property {number} height
 * @property {boolean} [primary]
 */

/**
 * Splits a display's one screen into RandR monitors, as a desk with several
 * monitors lays them out. The first monitor takes over the screen's own
 * output, so the screen is no longer listed as a monitor of its own.
 * @param {string} display
 * @param {MonitorLayout[]} monitors
 */
export async function setMonitors(display, monitors) {
  const bin = which("xrandr");
  if (!bin) throw new Error("xrandr not found on PATH (apt-get install x11-xserver-utils)");
  const run = (/** @type {string[]} */ args) =>
    new Promise((resolve, reject) => {
      execFile(bin, args, { env: { ...process.env, DISPLAY: display }, timeout: 15_000 }, (err, stdout, stderr) => {
        if (err) reject(new Error(`xrandr ${args.join(" ")} failed: ${err.message} ${stderr}`));
        else resolve(stdout);
      });
    });
  for (const [i, m] of monitors.entries()) {
    // Geometry as width/mm x height/mm + x + y; about 96 dpi.
    const geometry = `${m.width}/${Math.round(m.width / 3.78)}x${m.height}/${Math.round(m.height / 3.78)}+${m.x}+${m.y}`;
    await run(["--setmonitor", `${m.primary ? "*" : ""}${m.name}`, geometry, i === 0 ? "screen" : "none"]);
  }
  return /** @type {Promise<string>} */ (run(["--listmonitors"]));
}

/**
 * Puts text into a display's CLIPBOARD selection with xclip, as a program
 * on that display copying it would. xclip stays in the background serving
 * the selection until another client takes it over or the display ends.
 * @param {string} display
 * @param {string} text
 * @returns {Promise<void>}
 */
export function xclipWrite(display, text) {
  const bin = which("xclip");
  if (!bin) return Promise.reject(new Error("xclip not found on PATH (apt-get install xclip)"));
  return new Promise((resolve, reject) => {
    const child = spawn(bin, ["-selection", "clipboard", "-i"], {
      env: { ...process.env, DISPLAY: display },
      stdio: ["pipe", "ignore", "pipe"],
    });
    let stderr = "";
    child.stderr.on("data", (d) => (stderr += d));
    child.on("error", reject);
    // The first process exits once its forked server owns the selection.
    child.on("exit", (code) => (code === 0 ? resolve() : reject(new Error(`xclip -i exited ${code}: ${stderr}`))));
    child.stdin.end(text);
  });
}

/**
 * The text of a display's CLIPBOARD selection, read with xclip; null while
 * no client owns it.
 * @param {string} display
 * @returns {Promise<string | null>}
 */
export function xclipRead(display) {
  const bin = which("xclip");
  if (!bin) return Promise.reject(new Error("xclip not found on PATH (apt-get install xclip)"));
  return new Promise((resolve) => {
    execFile(
      bin,
      ["-selection", "clipboard", "-o"],
      { env: { ...process.env, DISPLAY: display }, timeout: 15_000 },
      (err, stdout) => resolve(err ? null : stdout),
    );
  });
}

/**
 * The X pointer position on a display.
 * @param {string} display
 */
export async function pointerLocation(display) {
  const out = await xdotool(display, ["getmouselocation", "--shell"]);
  const get = (/** @type {string} */ k) => Number(new RegExp(`^${k}=(-?\\d+)`, "m").exec(out)?.[1]);
  return { x: get("X"), y: get("Y") };
}

/**
 * Ids of visible windows whose name matches `pattern` (xdotool search syntax).
 * @param {string} display
 * @param {string} pattern
 */
export async function findWindows(display, pattern) {
  try {
    const out = await xdotool(display, ["search", "--onlyvisible", "--name", pattern]);
    return out.split(/\s+/).filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

/**
 * @param {string} display
 * @param {string} windowId
 */
export async function windowGeometry(display, windowId) {
  const out = await xdotool(display, ["getwindowgeometry", "--shell", windowId]);
  const get = (/** @type {string} */ k) => Number(new RegExp(`^${k}=(-?\\d+)`, "m").exec(out)?.[1]);
  return { x: get("X"), y: get("Y"), width: get("WIDTH"), height: get("HEIGHT") };
}

/**
 * Saves a PNG of a whole X screen: a headful Chromium on that display
 * captures the entire screen with getDisplayMedia and draws one frame. A
 * screen split into monitors has no "Entire screen" to capture; `source`
 * then names one ("Screen 2"). A capture that does not start within 15 s
 * gives up, so a journey's cleanup never waits on it.
 * @param {string} display
 * @param {string} file
 * @param {string} [source]
 */
export async function screenshotX(display, file, source = "Entire screen") {
  const { chromium } = await import("playwright-core");
  const { chromiumPath } = await import("./browser.mjs");
  const fs = await import("node:fs");
  const browser = await chromium.launch({
    executablePath: chromiumPath(),
    headless: false,
    env: { ...process.env, DISPLAY: display },
    args: [
      `--auto-select-desktop-capture-source=${source}`,
      "--disable-gpu",
      "--window-position=10000,10000",
      "--window-size=200,200",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
  try {
    const page = await browser.newPage();
    // A page on 127.0.0.1 is a secure context, where screen capture exists.
    const http = await import("node:http");
    const srv = http.createServer((_q, r) => r.end("<html><body></body></html>"));
    await new Promise((r) => srv.listen(0, "127.0.0.1", () => r(undefined)));
    const port = /** @type {import("node:net").AddressInfo} */ (srv.address()).port;
    await page.goto(`http://127.0.0.1:${port}/`);
    srv.close();
    const capture = page.evaluate(async () => {
      const stream = await navigator.mediaDevices.getDisplayMedia({ video: true });
      const video = document.createElement("video");
      video.srcObject = stream;
      video.muted = true;
      await video.play();
      await new Promise((r) => setTimeout(r, 300));
      const canvas = document.createElement("canvas");
      canvas.width = video.videoWidth;
      canvas.height = video.videoHeight;
      canvas.getContext("2d")?.drawImage(video, 0, 0);
      stream.getTracks().forEach((t) => t.stop());
      return canvas.toDataURL("image/png");
    });
    // Once given up on, the capture's own failure is of no interest.
    capture.catch(() => undefined);
    /** @type {ReturnType<typeof setTimeout> | undefined} */
    let timer;
    const gaveUp = new Promise((_resolve, reject) => {
      timer = setTimeout(() => reject(new Error(`no capture of "${source}" on ${display}`)), 15_000);
    });
    let dataUrl;
    try {
      dataUrl = /** @type {string} */ (await Promise.race([capture, gaveUp]));
    } finally {
      clearTimeout(timer);
    }
    fs.writeFileSync(file, Buffer.from(dataUrl.split(",")[1], "base64"));
  } finally {
    await browser.close();
  }
}
