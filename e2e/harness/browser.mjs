// @ts-check
// Debian's Chromium (found on PATH) driven by playwright-core, and pages for
// the two desks of a session, each in its own browser context.
import { chromium } from "playwright-core";
import { which } from "./paths.mjs";
import { addFakeBridge } from "./fakeBridge.mjs";
import { trackPeerConnections } from "./app.mjs";

/** Flags measured to make WebRTC and capture work headless on loopback. */
export const CHROMIUM_ARGS = [
  "--use-fake-ui-for-media-stream",
  // The fake devices run at 20 fps by default; 30 is what the screen
  // capture asks for (ideal 30, at most 60 — a 60 fps source is sent at ~55).
  "--use-fake-device-for-media-stream=fps=30",
  "--allow-loopback-in-peer-connection",
  "--autoplay-policy=no-user-gesture-required",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

/** The window size of the desktop application. */
export const APP_VIEWPORT = { width: 1180, height: 760 };

export function chromiumPath() {
  const found = which("chromium") ?? which("chromium-browser");
  if (!found) throw new Error("chromium not found on PATH (apt-get install chromium)");
  return found;
}

/**
 * `executablePath` runs another executable in Chromium's place, such as the
 * network lab's wrapper that starts it inside a namespace.
 * @param {{ headless?: boolean, extraArgs?: string[], executablePath?: string }} [options]
 */
export async function launchBrowser(options = {}) {
  return chromium.launch({
    executablePath: options.executablePath ?? chromiumPath(),
    headless: options.headless ?? true,
    args: [...CHROMIUM_ARGS, ...(options.extraArgs ?? [])],
  });
}

/**
 * @typedef {object} DeskOptions
 * @property {string} name  label used in logs ("host", "viewer")
 * @property {import("./fakeBridge.mjs").FakeBridgeConfig | false} [bridge]
 *   a fake native bridge for the page, or false for a plain browser viewer
 * @property {string[]} [extraPermissions]
 * @property {boolean} [forceRelay]  the page's test-only setting that lets
 *   its peer connections use TURN relay candidates only
 * @property {{ width: number, height: number }} [viewport]  the window's size
 *   (the application's unless given); a host page shares a picture of it
 */

/**
 * @typedef {object} Desk
 * @property {string} name
 * @property {import("playwright-core").BrowserContext} context
 * @property {import("playwright-core").Page} page
 * @property {string[]} console  console lines of the page, for diagnostics
 */

/**
 * Opens one desk: a new context (camera and microphone granted, the
 * application's window size), an optional fake bridge, and the front end
 * loaded from `url`.
 * @param {import("playwright-core").Browser} browser
 * @param {string} url
 * @param {DeskOptions} options
 * @returns {Promise<Desk>}
 */
export async function openDesk(browser, url, options) {
  const origin = new URL(url).origin;
  const context = await browser.newContext({
    viewport: options.viewport ?? APP_VIEWPORT,
    // Whenever permissions are given, camera and microphone must be among
    // them, or ICE gathers no candidates.
    permissions: ["camera", "microphone", ...(options.extraPermissions ?? [])],
    acceptDownloads: true,
  });
  await context.grantPermissions(["camera", "microphone", ...(options.extraPermissions ?? [])], { origin });
  await trackPeerConnections(context);
  if (options.forceRelay) {
    await context.addInitScript(() => {
      /** @type {any} */ (window).__mirrantForceRelay = true;
    });
  }
  if (options.bridge) await addFakeBridge(context, options.bridge);
  const page = await context.newPage();
  /** @type {string[]} */
  const consoleLines = [];
  page.on("console", (msg) => {
    consoleLines.push(`[${options.name}:${msg.type()}] ${msg.text()}`);
    if (consoleLines.length > 2000) consoleLines.splice(0, 1000);
  });
  page.on("pageerror", (err) => consoleLines.push(`[${options.name}:pageerror] ${err.message}`));
  await page.goto(url);
  return { name: options.name, context, page, console: consoleLines };
}
