// @ts-check
// A stand-in for the native host's bridge object, injected into a page before
// any of its scripts run. It records every call with a timestamp on the
// machine's clock (performance.timeOrigin + performance.now(), comparable
// between pages of one machine) and answers like the native host would.

/**
 * @typedef {object} FakeDisplay
 * @property {number} index
 * @property {string} name
 * @property {number} width
 * @property {number} height
 * @property {number} left
 * @property {number} top
 * @property {boolean} is_primary
 */

/**
 * @typedef {object} FakeBridgeConfig
 * @property {FakeDisplay[]} [displays]  answer of list_displays
 * @property {Record<string, unknown>} [results]  fixed answers by command name
 * @property {Record<string, string>} [errors]  commands that reject with this text
 */

/** One display of 1920×1080 at the origin. */
export const ONE_DISPLAY = [
  { index: 0, name: "\\\\.\\DISPLAY1", width: 1920, height: 1080, left: 0, top: 0, is_primary: true },
];

/** Two displays side by side. */
export const TWO_DISPLAYS = [
  { index: 0, name: "\\\\.\\DISPLAY1", width: 1920, height: 1080, left: 0, top: 0, is_primary: true },
  { index: 1, name: "\\\\.\\DISPLAY2", width: 1280, height: 1024, left: 1920, top: 0, is_primary: false },
];

/**
 * Runs inside the page (serialized by Playwright's addInitScript).
 * @param {FakeBridgeConfig} config
 */
function installFakeBridge(config) {
  /** @type {any} */
  const w = window;
  const state = {
    config: {
      displays: config.displays ?? [],
      results: config.results ?? {},
      errors: config.errors ?? {},
    },
    /** @type {{ name: string, args: any, t: number }[]} */
    calls: [],
  };
  w.__mirrantFake = state;
  w.mirrantNative = {
    /**
     * @param {string} name
     * @param {any} args
     */
    invoke(name, args) {
      const t = performance.timeOrigin + performance.now();
      let copy = args;
      try {
        copy = args === undefined ? undefined : JSON.parse(JSON.stringify(args));
      } catch {
        // keep as is
      }
      state.calls.push({ name, args: copy, t });
      if (Object.prototype.hasOwnProperty.call(state.config.errors, name)) {
        return Promise.reject(state.config.errors[name]);
      }
      if (Object.prototype.hasOwnProperty.call(state.config.results, name)) {
        return Promise.resolve(state.config.results[name]);
      }
      switch (name) {
        case "list_displays":
          return Promise.resolve(state.config.displays);
        case "get_device_identity":
          return Promise.resolve({ device_id: "e2e-fake-device", created_at: 0 });
        default:
          // set_session_permissions, clear_session_permissions, inject_input, send_wol
          return Promise.resolve(null);
      }
    },
  };
}

/**
 * Adds the fake bridge to every page of the context.
 * @param {import("playwright-core").BrowserContext} context
 * @param {FakeBridgeConfig} [config]
 */
export async function addFakeBridge(context, config = {}) {
  await context.addInitScript(installFakeBridge, config);
}

/**
 * Every call the page made to its fake bridge, in order.
 * @param {import("playwright-core").Page} page
 * @param {string} [name] only calls of this command
 * @returns {Promise<{ name: string, args: any, t: number }[]>}
 */
export async function bridgeCalls(page, name) {
  const calls = await page.evaluate(() => /** @type {any} */ (window).__mirrantFake?.calls ?? []);
  return name ? calls.filter((/** @type {{name: string}} */ c) => c.name === name) : calls;
}

/**
 * Forgets the calls recorded so far.
 * @param {import("playwright-core").Page} page
 */
export async function clearBridgeCalls(page) {
  await page.evaluate(() => {
    const s = /** @type {any} */ (window).__mirrantFake;
    if (s) s.calls.length = 0;
  });
}

/**
 * From now on the page's fake bridge rejects `name` with `text`, or, with
 * null, answers it as usual again.
 * @param {import("playwright-core").Page} page
 * @param {string} name
 * @param {string | null} text
 */
export async function setBridgeRefusal(page, name, text) {
  await page.evaluate(([command, error]) => {
    const errors = /** @type {any} */ (window).__mirrantFake.config.errors;
    if (error === null) delete errors[command];
    else errors[command] = error;
  }, /** @type {[string, string | null]} */ ([name, text]));
}

/**
 * Waits until the fake bridge recorded a call that satisfies `predicate`
 * (evaluated in Node on the recorded list); returns the list.
 * @param {import("playwright-core").Page} page
 * @param {(calls: { name: string, args: any, t: number }[]) => boolean} predicate
 * @param {number} [timeoutMs]
 */
export async function waitForBridgeCalls(page, predicate, timeoutMs = 15_000) {
  const deadline = Date.now() + timeoutMs;
  let calls = await bridgeCalls(page);
  while (!predicate(calls)) {
    if (Date.now() > deadline) {
      throw new Error(
        `bridge calls did not reach the expected state; recorded:\n${JSON.stringify(calls, null, 1).slice(0, 4000)}`,
      );
    }
    await new Promise((r) => setTimeout(r, 50));
    calls = await bridgeCalls(page);
  }
  return calls;
}
