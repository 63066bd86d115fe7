// @ts-check
// A GNOME desktop of the test's own: mutter headless (surfaceless renderer,
// no GPU here) with one virtual monitor, its own session bus, PipeWire and
// the GNOME portals, all as the unprivileged test user of wayland.mjs. The
// host user's answers to the portal's dialogs are typed through mutter's
// own remote-desktop interface by a helper (mirrant_mutter_input), which is
// a test's way in only: mutter asks nobody before it takes that input.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { buildDir, exists, which } from "./paths.mjs";
import { startChild, waitForOutput } from "./process.mjs";
import { stopTree } from "./native.mjs";
import { waitUntil } from "./wait.mjs";
import { createTestUser, probeClientBinary, removeTestUser } from "./wayland.mjs";

export const mutterInputBinary = path.join(buildDir, "native", "wayland", "mirrant_mutter_input");

const PORTAL = "/usr/libexec/xdg-desktop-portal";
const PORTAL_GNOME = "/usr/libexec/xdg-desktop-portal-gnome";

/**
 * @typedef {object} GnomeSession
 * @property {string} user
 * @property {string} runtimeDir
 * @property {string} waylandDisplay
 * @property {number} width
 * @property {number} height
 * @property {NodeJS.ProcessEnv} env
 * @property {(command: string, args: string[], extraEnv?: NodeJS.ProcessEnv) => [string, string[]]} wrap
 * @property {(x: number, y: number) => Promise<void>} click  a left click at a point of the monitor, as the host user
 * @property {(keys: string[]) => Promise<void>} pressKeys  XKB key names ("Tab", "Return"), as the host user
 * @property {() => string} output  what mutter, the portals and PipeWire said
 * @property {() => Promise<void>} stop
 */

/**
 * Why no GNOME session can be started here, or null when one can.
 * @returns {string | null}
 */
export function gnomeUnavailable() {
  for (const tool of ["mutter", "dbus-daemon", "pipewire", "wireplumber"]) {
    if (!which(tool)) return `${tool} is not installed (scripts/setup.sh installs it)`;
  }
  for (const daemon of [PORTAL, PORTAL_GNOME]) {
    if (!exists(daemon)) return `${daemon} is not installed (scripts/setup.sh installs it)`;
  }
  for (const binary of [probeClientBinary, mutterInputBinary]) {
    if (!exists(binary)) return `not built: ${binary}`;
  }
  if (process.getuid?.() === 0 && !which("runuser")) return "runuser is not installed";
  return null;
}

/**
 * @param {{ width: number, height: number }} options
 * @returns {Promise<GnomeSession>}
 */
export async function startGnomeSession(options) {
  const why = gnomeUnavailable();
  if (why) throw new Error(`cannot start a GNOME session: ${why}`);
  const asRoot = process.getuid?.() === 0;
  const owner = asRoot ? createTestUser() : null;
  const user = owner ? owner.name : os.userInfo().username;
  const runtimeDir = fs.mkdtempSync(path.join(os.tmpdir(), "mirrant-gnome-"));
  fs.chmodSync(runtimeDir, 0o700);
  const home = path.join(runtimeDir, "home");
  fs.mkdirSync(home);
  if (owner) for (const p of [runtimeDir, home]) fs.chownSync(p, owner.uid, owner.gid);

  /** @type {NodeJS.ProcessEnv} */
  const base = {
    PATH: process.env.PATH,
    HOME: home,
    XDG_RUNTIME_DIR: runtimeDir,
    XDG_SESSION_TYPE: "wayland",
    // The portal picks its backends by this name (gnome.portal's UseIn).
    XDG_CURRENT_DESKTOP: "GNOME",
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(runtimeDir, "bus")}`,
    // GTK's GL renderer has no GPU here; the portal's dialogs draw in software.
    GSK_RENDERER: "cairo",
    LANG: "C.UTF-8",
  };
  /** @type {(command: string, args: string[], extraEnv?: NodeJS.ProcessEnv) => [string, string[]]} */
  const wrap = (command, args, extraEnv = {}) => {
    const env = Object.entries({ ...base, ...extraEnv })
      .filter(([, v]) => v !== undefined)
      .map(([k, v]) => `${k}=${v}`);
    return asRoot
      ? ["runuser", ["-u", user, "--", "env", "-i", ...env, command, ...args]]
      : ["env", ["-i", ...env, command, ...args]];
  };
  /** @type {import("./process.mjs").Child[]} */
  const children = [];
  const start = (/** @type {string} */ name, /** @type {string} */ command, /** @type {string[]} */ args) => {
    const [c, a] = wrap(command, args);
    const child = startChild(name, c, a);
    children.push(child);
    return child;
  };
  /** @type {import("./process.mjs").Child | null} */
  let input = null;
  const stop = async () => {
    for (const child of [...(input ? [input] : []), ...children].reverse()) {
      await stopTree(child, 0);
    }
    fs.rmSync(runtimeDir, { recursive: true, force: true });
    if (owner) removeTestUser(owner.name);
  };
  const output = () => children.map((c) => `== ${c.name} ==\n${c.output()}`).join("\n");
  try {
    start("dbus-daemon", "dbus-daemon", [
      "--session",
      "--nofork",
      "--nopidfile",
      `--address=${base.DBUS_SESSION_BUS_ADDRESS}`,
    ]);
    await waitUntil(
      () => fs.existsSync(path.join(runtimeDir, "bus")),
      (v) => v,
      { timeoutMs: 10_000, intervalMs: 50, what: "the session bus" },
    );
    const mutter = start("mutter", "mutter", [
      "--headless",
      "--virtual-monitor",
      `${options.width}x${options.height}`,
      "--wayland",
      "--no-x11",
    ]);
    const waylandDisplay = await waitUntil(
      () => fs.readdirSync(runtimeDir).find((f) => /^wayland-\d+$/.test(f)) ?? null,
      (v) => v !== null,
      { timeoutMs: 15_000, intervalMs: 100, what: `mutter's Wayland socket; mutter said:\n${mutter.output()}` },
    );
    base.WAYLAND_DISPLAY = /** @type {string} */ (waylandDisplay);
    start("pipewire", "pipewire", []);
    start("wireplumber", "wireplumber", []);
    start("portal-gnome", PORTAL_GNOME, ["--verbose"]);
    const portal = start("portal", PORTAL, ["--verbose"]);
    await waitForOutput(portal, /org\.freedesktop\.portal\.Desktop acquired/, 15_000);

    const [c, a] = wrap(mutterInputBinary, []);
    input = startChild("mutter-input", c, a, { stdio: ["pipe", "pipe", "pipe"] });
    await waitForOutput(input, /^(ready|error .*)$/m, 15_000);
    if (!/^ready$/m.test(input.output())) throw new Error(`mutter's input helper: ${input.output()}`);
    let answered = 1;
    const command = async (/** @type {string} */ line) => {
      const helper = /** @type {import("./process.mjs").Child} */ (input);
      helper.proc.stdin?.write(`${line}\n`);
      answered += 1;
      const want = answered;
      const replies = await waitUntil(
        () =>
          helper
            .output()
            .split("\n")
            .filter((l) => /^(ready|ok|error)/.test(l)),
        (r) => r.length >= want,
        { timeoutMs: 15_000, intervalMs: 20, what: `mutter's input helper to do: ${line}` },
      );
      const reply = replies[want - 1];
      if (reply !== "ok") throw new Error(`mutter's input helper, ${line}: ${reply}`);
    };
    return {
      user,
      runtimeDir,
      waylandDisplay: /** @type {string} */ (waylandDisplay),
      width: options.width,
      height: options.height,
      env: { ...base },
      wrap,
      click: (x, y) => command(`click ${x} ${y}`),
      pressKeys: (keys) => command(`key ${keys.join(" ")}`),
      output,
      stop,
    };
  } catch (err) {
    const said = output();
    await stop();
    throw new Error(`${err instanceof Error ? err.message : err}\n${said}`);
  }
}
