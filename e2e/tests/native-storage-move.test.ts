// Journey: upgrading from a version of the desktop app that served its page
// from https://mirrant.localhost. Everything the page kept (the address book
// above all) lives in the browser profile under that origin; the first start
// of this version copies it to the page's new origin, once, without
// overwriting what the new origin already holds, and the saved desk is
// there on the home screen.
import { chromium } from "playwright-core";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { CHROMIUM_ARGS, chromiumPath, startNativeHost, startXvfb, waitUntil, type XServer } from "../harness/index.mjs";

const BOOK_KEY = "mirrant.address_book.v1";
const SAVED_DESK = {
  id: "314159265",
  alias: "Front office PC",
  favorite: true,
  lastConnectedAtMs: 1,
  connectionCount: 3,
};

let xserver: XServer;
let dataDir: string;

beforeAll(async () => {
  xserver = await startXvfb({ width: 1920, height: 1080 });
  dataDir = fs.mkdtempSync(path.join(os.tmpdir(), "mirrant-e2e-upgrade-"));
}, 60_000);

afterAll(async () => {
  await xserver?.stop();
  if (dataDir) fs.rmSync(dataDir, { recursive: true, force: true });
});

/** The profile as the earlier version left it: storage under both origins. */
async function writeEarlierProfile(items: { origin: string; values: Record<string, string> }[]) {
  const context = await chromium.launchPersistentContext(path.join(dataDir, "webview"), {
    executablePath: chromiumPath(),
    headless: true,
    args: CHROMIUM_ARGS,
  });
  try {
    await context.route("**/*", (route) => route.fulfill({ contentType: "text/html", body: "<!doctype html>" }));
    const page = await context.newPage();
    for (const { origin, values } of items) {
      await page.goto(`${origin}/`);
      await page.evaluate((entries) => {
        for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
      }, values);
    }
  } finally {
    await context.close();
  }
}

/** Starts the desktop app on that profile, runs `script` in its page, and returns what it returned. */
async function runApp(script: string): Promise<unknown> {
  const host = await startNativeHost({
    display: xserver.display,
    env: { MIRRANT_DATA_DIR: dataDir, MIRRANT_TEST_SCRIPT: script },
  });
  try {
    const line = await waitUntil(
      () => /MIRRANT_TEST_RESULT (.*)/.exec(host.child.output())?.[1] ?? null,
      (v) => v !== null,
      { timeoutMs: 90_000, intervalMs: 250, what: "the desktop app's page to report" },
    );
    return JSON.parse(line!);
  } finally {
    await host.stop();
  }
}

describe("desktop app upgraded from the https page origin", () => {
  it("keeps the address book and the page's other saved values", async () => {
    await writeEarlierProfile([
      {
        origin: "https://mirrant.localhost",
        values: { [BOOK_KEY]: JSON.stringify([SAVED_DESK]), "mirrant.e2e.both": "earlier" },
      },
      { origin: "http://mirrant.localhost", values: { "mirrant.e2e.both": "current" } },
    ]);

    const first = await runApp(`(async () => {
      for (let i = 0; i < 200 && !document.body.innerText.includes(${JSON.stringify(SAVED_DESK.alias)}); i++) {
        await new Promise((r) => setTimeout(r, 50));
      }
      return {
        origin: location.origin,
        book: JSON.parse(localStorage.getItem(${JSON.stringify(BOOK_KEY)}) ?? 'null'),
        both: localStorage.getItem('mirrant.e2e.both'),
        shown: document.body.innerText.includes(${JSON.stringify(SAVED_DESK.alias)}),
      };
    })()`);
    expect(first).toEqual({ origin: "http://mirrant.localhost", book: [SAVED_DESK], both: "current", shown: true });

    // Copied once: a desk removed afterwards does not come back on the next start.
    await runApp(`localStorage.removeItem(${JSON.stringify(BOOK_KEY)}), 'removed'`);
    const third = await runApp(`localStorage.getItem(${JSON.stringify(BOOK_KEY)})`);
    expect(third).toBeNull();
  }, 240_000);
});
