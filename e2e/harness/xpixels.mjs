// @ts-check
// What the host's X screen shows: root-window pixels read by the native
// build's small reader (native/overlay/testing/x_pixels.cpp), and the
// annotation overlay's window as the X server lists it.
import { execFile, spawn } from "node:child_process";
import path from "node:path";
import { buildDir, exists, which } from "./paths.mjs";

export const xPixelsBinary = path.join(buildDir, "native", "overlay", "mirrant_x_pixels");
/** The overlay window's name (native/overlay/x11_annotation_overlay.h). */
export const OVERLAY_WINDOW_NAME = "annotation-overlay";

function reader() {
  if (!exists(xPixelsBinary))
    throw new Error(`${xPixelsBinary} is missing: build the native tests (cmake --build build)`);
  return xPixelsBinary;
}

/**
 * The colours ("#rrggbb") of root pixels, in the order of `points`.
 * @param {string} display
 * @param {{ x: number, y: number }[]} points
 * @returns {Promise<string[]>}
 */
export function rootPixels(display, points) {
  const args = [display, ...points.map((p) => `${Math.round(p.x)},${Math.round(p.y)}`)];
  return new Promise((resolve, reject) => {
    execFile(reader(), args, { timeout: 15_000 }, (err, stdout, stderr) => {
      if (err) reject(new Error(`mirrant_x_pixels failed: ${err.message} ${stderr}`));
      else resolve(stdout.split("\n").filter(Boolean));
    });
  });
}

/**
 * Starts the reader polling (every millisecond) for something on the
 * display; `seen` resolves with the wall-clock milliseconds at which it first
 * held, `ready` once the reader has taken its first look.
 * @param {string[]} args
 * @param {string} what
 */
function watch(args, what) {
  const child = spawn(reader(), args, { stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  /** @type {(v?: unknown) => void} */
  let onReady = () => undefined;
  const ready = new Promise((resolve) => (onReady = resolve));
  child.stdout.on("data", (d) => {
    out += d;
    if (out.includes("ready\n")) onReady();
  });
  const seen = new Promise((resolve, reject) => {
    child.on("exit", (code) => {
      const ms = Number(out.split("\n").filter(Boolean).at(-1));
      if (code === 0 && Number.isFinite(ms)) resolve(ms);
      else reject(new Error(`${what} never happened (exit ${code})`));
    });
  });
  return { ready, seen: /** @type {Promise<number>} */ (seen), stop: () => child.kill() };
}

/**
 * Watches one root pixel until it has `color` ("#rrggbb").
 * @param {string} display
 * @param {string} color
 * @param {{ x: number, y: number }} point
 */
export function watchRootPixel(display, color, point) {
  const at = `${Math.round(point.x)},${Math.round(point.y)}`;
  return watch([display, "--wait", color, at], `${color} at ${at}`);
}

/**
 * Watches the X pointer until it is within 3 px of `point`.
 * @param {string} display
 * @param {{ x: number, y: number }} point
 */
export function watchPointer(display, point) {
  const at = `${Math.round(point.x)},${Math.round(point.y)}`;
  return watch([display, "--wait-pointer", at], `the pointer at ${at}`);
}

/**
 * Ids of the overlay windows that exist on the display, mapped or not.
 * @param {string} display
 * @returns {Promise<string[]>}
 */
export function overlayWindows(display) {
  const bin = which("xdotool");
  if (!bin) return Promise.reject(new Error("xdotool not found on PATH (apt-get install xdotool)"));
  return new Promise((resolve) => {
    execFile(
      bin,
      ["search", "--name", `^${OVERLAY_WINDOW_NAME}$`],
      { env: { ...process.env, DISPLAY: display }, timeout: 15_000 },
      // xdotool exits 1 when nothing matches.
      (err, stdout) => resolve(err ? [] : stdout.split(/\s+/).filter(Boolean)),
    );
  });
}
