// @ts-check
// A Wayland desktop of the test's own: sway on its headless backend with
// the pixman renderer (no GPU here), one output of the given size, run as an
// unprivileged test user because sway refuses to run as root. Clients of
// that desktop (the desktop app, the probe client, wtype, grim) run as the
// same user with the session's environment.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { buildDir, ensureArtifactsDir, exists, which } from "./paths.mjs";
import { startChild, waitForOutput } from "./process.mjs";
import { pictureRect } from "./app.mjs";
import { chromiumPath } from "./browser.mjs";
import { NATIVE_BROWSER_FLAGS, stopTree } from "./native.mjs";
import { waitUntil } from "./wait.mjs";

/** Accounts the harness makes for its Wayland sessions are named so. */
const TEST_USER_PREFIX = "mirrant-wl-";
/** The one shared account earlier harnesses kept between runs. */
const LEGACY_TEST_USER = "mirrant-wayland-test";

export const probeClientBinary = path.join(buildDir, "native", "wayland", "mirrant_wayland_probe_client");

/**
 * @typedef {object} WaylandSession
 * @property {string} user  the account the session runs as
 * @property {string} runtimeDir
 * @property {string} waylandDisplay  the socket's name in runtimeDir
 * @property {number} width
 * @property {number} height
 * @property {NodeJS.ProcessEnv} env  the environment a client of the session needs
 * @property {(command: string, args: string[], extraEnv?: NodeJS.ProcessEnv) => [string, string[]]} wrap
 *   the command line that runs `command` as the session's user in the session
 * @property {(args: string[]) => string} swaymsg
 * @property {(title: string) => { x: number, y: number, width: number, height: number }[]} windows
 *   the rectangles of the windows whose title contains `title`
 * @property {(x: number, y: number) => void} click  a left click at a layout point, by the compositor's own seat
 * @property {(keys: string[]) => void} pressKeys  key names as wtype knows them ("Tab", "Return")
 * @property {(text: string) => void} copy  puts text on the compositor's clipboard, as another client would
 * @property {() => string} paste  the compositor's clipboard text ("" when empty)
 * @property {(file: string) => void} screenshot
 * @property {() => string} output
 * @property {() => Promise<void>} stop
 */

/**
 * Why no Wayland session can be started here, or null when one can.
 * @returns {string | null}
 */
export function waylandUnavailable() {
  for (const tool of ["sway", "swaymsg", "wtype", "grim", "wl-copy", "wl-paste"]) {
    if (!which(tool)) return `${tool} is not installed (scripts/setup.sh installs it)`;
  }
  if (!exists(probeClientBinary)) return `the probe client is not built: ${probeClientBinary}`;
  if (process.getuid?.() === 0 && !which("runuser")) return "runuser is not installed";
  return null;
}

/**
 * Makes an account of its own for one session; root only. Each session
 * gets a fresh one, named after this process, so two suites on one machine
 * never remove each other's, and `removeTestUser` leaves none behind.
 * Accounts of processes that died before their clean-up are removed first.
 * @returns {{ name: string, uid: number, gid: number }}
 */
export function createTestUser() {
  removeStaleTestUsers();
  const name = `${TEST_USER_PREFIX}${process.pid}-${++testUsersMade}`;
  // The session's HOME lies in its runtime directory, not under /home.
  execFileSync("useradd", ["--system", "--no-create-home", "--shell", "/usr/sbin/nologin", name], { stdio: "pipe" });
  return {
    name,
    uid: Number(execFileSync("id", ["-u", name]).toString().trim()),
    gid: Number(execFileSync("id", ["-g", name]).toString().trim()),
  };
}

let testUsersMade = 0;

/** @param {string} name */
export function removeTestUser(name) {
  try {
    // --force: a client of the session may still be on its way out.
    execFileSync("userdel", ["--force", "--remove", name], { stdio: "pipe" });
  } catch (error) {
    // userdel also fails when there is no home to remove; only a kept account is a fault.
    if (accountExists(name)) throw error;
  }
}

function removeStaleTestUsers() {
  for (const line of fs.readFileSync("/etc/passwd", "utf8").split("\n")) {
    const name = line.split(":")[0];
    const owner = name.startsWith(TEST_USER_PREFIX) ? Number(name.slice(TEST_USER_PREFIX.length).split("-")[0]) : NaN;
    const stale = name === LEGACY_TEST_USER || (Number.isInteger(owner) && !processAlive(owner));
    if (!stale || hasProcesses(name)) continue;
    removeTestUser(name);
  }
}

/** @param {string} name */
function accountExists(name) {
  try {
    execFileSync("id", ["-u", name], { stdio: "pipe" });
    return true;
  } catch {
    return false;
  }
}

/** @param {number} pid */
function processAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return /** @type {NodeJS.ErrnoException} */ (error).code === "EPERM";
  }
}

/** @param {string} name */
function hasProcesses(name) {
  try {
    execFileSync("ps", ["-u", name, "-o", "pid="], { stdio: "pipe" });
    return true;
  } catch {
    return false; // ps exits 1 when the account runs nothing
  }
}

/**
 * @param {{ width: number, height: number }} options
 * @returns {Promise<WaylandSession>}
 */
export async function startWaylandSession(options) {
  const why = waylandUnavailable();
  if (why) throw new Error(`cannot start a Wayland session: ${why}`);
  const asRoot = process.getuid?.() === 0;
  const owner = asRoot ? createTestUser() : null;
  const user = owner ? owner.name : os.userInfo().username;
  const runtimeDir = fs.mkdtempSync(path.join(os.tmpdir(), "mirrant-wayland-"));
  fs.chmodSync(runtimeDir, 0o700);
  const home = path.join(runtimeDir, "home");
  fs.mkdirSync(home);
  const config = path.join(runtimeDir, "sway.conf");
  // One output of a size no default gives, so a test sees it is ours; no
  // borders, so a fullscreen client's surface starts at the output's corner.
  fs.writeFileSync(
    config,
    [
      `output HEADLESS-1 resolution ${options.width}x${options.height} position 0 0`,
      "default_border none",
      "default_floating_border none",
      "focus_follows_mouse no",
      "",
    ].join("\n"),
  );
  if (owner) {
    for (const p of [runtimeDir, home, config]) fs.chownSync(p, owner.uid, owner.gid);
  }

  /** @type {NodeJS.ProcessEnv} */
  const base = {
    PATH: process.env.PATH,
    HOME: home,
    XDG_RUNTIME_DIR: runtimeDir,
    XDG_SESSION_TYPE: "wayland",
    XDG_CURRENT_DESKTOP: "sway",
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

  const [swayCommand, swayArgs] = wrap("sway", ["-c", config], {
    WLR_BACKENDS: "headless",
    WLR_RENDERER: "pixman",
    WLR_LIBINPUT_NO_DEVICES: "1",
  });
  const sway = startChild("sway", swayCommand, swayArgs);
  const stop = async () => {
    await stopTree(sway, 0);
    fs.rmSync(runtimeDir, { recursive: true, force: true });
    if (owner) removeTestUser(owner.name);
  };
  try {
    const waylandDisplay = await waitUntil(
      () => fs.readdirSync(runtimeDir).find((f) => /^wayland-\d+$/.test(f)) ?? null,
      (v) => v !== null,
      { timeoutMs: 15_000, intervalMs: 100, what: `sway's Wayland socket; sway said:\n${sway.output()}` },
    );
    const ipc = await waitUntil(
      () => fs.readdirSync(runtimeDir).find((f) => f.startsWith("sway-ipc.")) ?? null,
      (v) => v !== null,
      { timeoutMs: 15_000, intervalMs: 100, what: "sway's IPC socket" },
    );
    base.WAYLAND_DISPLAY = /** @type {string} */ (waylandDisplay);
    base.SWAYSOCK = path.join(runtimeDir, /** @type {string} */ (ipc));
    const run = (/** @type {string} */ command, /** @type {string[]} */ args) => {
      const [c, a] = wrap(command, args);
      return execFileSync(c, a, { stdio: "pipe", timeout: 15_000 }).toString();
    };
    const swaymsg = (/** @type {string[]} */ args) => run("swaymsg", args);
    return {
      user,
      runtimeDir,
      waylandDisplay: /** @type {string} */ (waylandDisplay),
      width: options.width,
      height: options.height,
      env: { ...base },
      wrap,
      swaymsg,
      windows(title) {
        /** @type {{ x: number, y: number, width: number, height: number }[]} */
        const found = [];
        const visit = (/** @type {any} */ node) => {
          if (node.pid && typeof node.name === "string" && node.name.includes(title)) found.push(node.rect);
          for (const child of [...(node.nodes ?? []), ...(node.floating_nodes ?? [])]) visit(child);
        };
        visit(JSON.parse(swaymsg(["-t", "get_tree"])));
        return found;
      },
      click(x, y) {
        swaymsg(["seat", "-", "cursor", "set", String(Math.round(x)), String(Math.round(y))]);
        swaymsg(["seat", "-", "cursor", "press", "button1"]);
        swaymsg(["seat", "-", "cursor", "release", "button1"]);
      },
      pressKeys(keys) {
        run(
          "wtype",
          keys.flatMap((k) => ["-k", k, "-s", "80"]),
        );
      },
      copy(text) {
        // wl-copy stays behind to serve the text until another client
        // copies or the compositor ends; it must not hold our pipes.
        const [c, a] = wrap("wl-copy", ["--", text]);
        execFileSync(c, a, { stdio: "ignore", timeout: 15_000 });
      },
      paste() {
        try {
          return run("wl-paste", ["--no-newline"]);
        } catch {
          return "";
        }
      },
      screenshot(file) {
        const shot = path.join(runtimeDir, "shot.png");
        run("grim", [shot]);
        fs.copyFileSync(shot, file);
      },
      output: () => sway.output(),
      stop,
    };
  } catch (err) {
    await stop();
    throw err;
  }
}

/**
 * @typedef {object} ProbeClient
 * @property {import("./process.mjs").Child} child
 * @property {{ width: number, height: number }} size
 * @property {() => string[]} lines  what the client printed so far
 * @property {() => Promise<void>} stop
 */

/**
 * The probe client, fullscreen on the session's output: it shows four
 * coloured quadrants and prints each pointer and key event it receives.
 * Resolves once it has painted the whole output.
 * @param {Pick<WaylandSession, "wrap" | "width" | "height">} session
 * @returns {Promise<ProbeClient>}
 */
export async function startProbeClient(session) {
  const [command, args] = session.wrap(probeClientBinary, []);
  const child = startChild("probe-client", command, args);
  // The first configure may come before the fullscreen one; the client
  // paints again at each new size and says so.
  await waitForOutput(child, new RegExp(`^ready ${session.width} ${session.height}$`, "m"), 15_000);
  return {
    child,
    size: { width: session.width, height: session.height },
    lines: () => child.output().split("\n").filter(Boolean),
    stop: () => child.stop(),
  };
}

/**
 * @typedef {object} WaylandNativeHost
 * @property {import("./process.mjs").Child} child
 * @property {() => Promise<void>} stop
 */

/**
 * The desktop app in the Wayland session, talking to `server`.
 * `extraFlags` are added to the browser's (see NATIVE_BROWSER_FLAGS).
 * @param {Pick<WaylandSession, "wrap" | "runtimeDir">} session
 * @param {{ server: string, extraFlags?: string[] }} options
 * @returns {WaylandNativeHost}
 */
export function startNativeHostOnWayland(session, options) {
  const binary = path.join(buildDir, "native", "mirrant");
  if (!exists(binary)) throw new Error(`native host not built: ${binary}`);
  const dataDir = path.join(session.runtimeDir, "home", "mirrant-data");
  const flags = [...NATIVE_BROWSER_FLAGS, ...(options.extraFlags ?? [])].join(" ");
  const [command, args] = session.wrap(binary, ["--server", options.server], {
    MIRRANT_BROWSER: chromiumPath(),
    MIRRANT_BROWSER_FLAGS: flags,
    MIRRANT_DATA_DIR: dataDir,
  });
  const child = startChild("mirrant-wayland", command, args);
  return {
    child,
    stop: () => stopTree(child, 500),
  };
}

const DESK_OPENED = /^(\S+) open conn=\d+ desk=(\d{9})/gm;

/**
 * The desk that came online at `server` after the viewer's and stayed 3 s:
 * the desktop app's, as a person would read it off the host's screen.
 * @param {import("./server.mjs").SignalServer} server
 * @param {string} viewerId
 * @param {number} timeoutMs
 * @returns {Promise<string>}
 */
export async function appDeskId(server, viewerId, timeoutMs) {
  const id = await waitUntil(
    () => {
      const opened = [...server.child.output().matchAll(DESK_OPENED)].filter((m) => m[2] !== viewerId);
      const last = opened[opened.length - 1];
      return last && Date.now() - Date.parse(last[1]) > 3000 ? last[2] : null;
    },
    (v) => v !== null,
    { timeoutMs, intervalMs: 250, what: "the desktop app to come online and stay" },
  );
  return /** @type {string} */ (id);
}

/**
 * Where the probe client last saw the pointer (its last enter or motion), or null.
 * @param {string[]} lines
 */
export function lastPointerPosition(lines) {
  const motions = lines.filter((l) => l.startsWith("motion ") || l.startsWith("enter "));
  const last = motions[motions.length - 1];
  if (!last) return null;
  const [, x, y] = last.split(" ");
  return { x: Number(x), y: Number(y) };
}

/**
 * Clicks the middle of the viewer's picture, turns the wheel two detents
 * towards the user and types "ab" and Enter; returns what the probe client
 * saw: where the pointer last was, the first wheel event's axis and value,
 * and the first three keys.
 * @param {import("playwright-core").Page} page  the viewer's, in control
 * @param {ProbeClient} probe
 */
export async function sendViewerInputToProbe(page, probe) {
  const rect = await pictureRect(page);
  await page.mouse.move(rect.left + rect.width / 2, rect.top + rect.height / 2);
  await page.mouse.down();
  await page.mouse.up();
  await waitUntil(
    async () => probe.lines(),
    (lines) => lines.includes("button 272 released"),
    { timeoutMs: 15_000, what: "the probe client to see the left button" },
  );
  const pointer = lastPointerPosition(probe.lines());

  await page.mouse.wheel(0, 240);
  const axis = await waitUntil(
    async () => probe.lines().find((l) => l.startsWith("axis ")) ?? null,
    (l) => l !== null,
    { timeoutMs: 15_000, what: "the probe client to see the wheel" },
  );
  const [, wheelAxis, wheelValue] = /** @type {string} */ (axis).split(" ");

  await page.keyboard.type("ab");
  await page.keyboard.press("Enter");
  const keys = await waitUntil(
    async () => probe.lines().filter((l) => l.startsWith("key ")),
    (k) => k.length >= 3,
    { timeoutMs: 15_000, what: "the probe client to see three keys" },
  );
  return { pointer, wheel: { axis: wheelAxis, value: Number(wheelValue) }, keys: keys.slice(0, 3) };
}

/**
 * Writes a Wayland journey's logs to the artifacts folder: `parts` in order,
 * each under its heading.
 * @param {string} label
 * @param {[string, string | undefined][]} parts
 * @param {string[]} [console]  the viewer page's console
 */
export function saveWaylandLogs(label, parts, console = []) {
  const dir = ensureArtifactsDir();
  const sections = parts.flatMap(([heading, text]) => [`== ${heading} ==`, text ?? ""]);
  fs.writeFileSync(path.join(dir, `${label}.log`), [...sections, "== viewer console ==", ...console].join("\n"));
}
