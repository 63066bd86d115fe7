// Journeys: the desktop app with a self-hosted server on a LAN address. A
// network namespace of the test's own carries 10.222.0.1 on its loopback, so
// nothing leaves the machine; the server listens on that address, and the
// desktop app, started inside the same namespace on a private X server, is
// pointed at it as a user would: the address typed into "Signaling Server"
// on its window, then "Reconnect". It must register and get a Desk ID over
// plain ws:// (the common case on a LAN) and over wss:// with the server's
// self-signed certificate, which only this test's browser flags trust.
import fs from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  createNetworkNamespace,
  ensureArtifactsDir,
  findWindows,
  locateOnNativePage,
  makeTestCertificate,
  networkNamespaceUnavailable,
  screenshotX,
  startNativeHost,
  startSignalServer,
  startXvfb,
  waitUntil,
  windowGeometry,
  xdotool,
  type NetworkNamespace,
  type SignalServer,
  type XServer,
} from "../harness/index.mjs";

const ADDRESS = "10.222.0.1";
const PORT = 8787;
const UNREACHABLE_NOTICE = "Could not reach signaling server at ws://127.0.0.1:8787/ws";
const unavailable = networkNamespaceUnavailable();

let netns: NetworkNamespace | undefined;
let xserver: XServer | undefined;

beforeAll(async () => {
  // No namespace, no journey: it fails and says why rather than skipping.
  if (unavailable) throw new Error(`the LAN server journeys need a network namespace: ${unavailable}`);
  netns = await createNetworkNamespace({ address: ADDRESS });
  xserver = await startXvfb({ width: 1920, height: 1080 });
}, 60_000);

afterAll(async () => {
  await xserver?.stop();
  await netns?.stop();
});

/**
 * Types the server's address into the desktop app's "Signaling Server" field,
 * clicks "Reconnect", and returns the Desk ID the server gave the app.
 */
async function registerByTypedAddress(server: SignalServer, label: string, extraFlags: string[] = []): Promise<string> {
  const display = xserver!.display;
  const layout = await locateOnNativePage({
    display,
    netns,
    extraFlags,
    selectors: ["#signaling-url", "button:Reconnect"],
    // The page first tries the default local address, where nothing listens
    // in the namespace; the notice it then shows moves the controls down.
    settledWhen: UNREACHABLE_NOTICE,
  });
  const host = await startNativeHost({ display, netns, extraFlags });
  try {
    const ids = await waitUntil(
      () => findWindows(display, "Mirrant"),
      (w) => w.length > 0,
      { timeoutMs: 60_000, intervalMs: 250, what: "the desktop app's window" },
    );
    // The same window as in the layout run, so its controls are where it saw them.
    expect(await windowGeometry(display, ids[ids.length - 1])).toEqual(layout.window);
    const [field, reconnect] = layout.points;
    // The window shows before its page has drawn and before the notice
    // moved the controls; as a person would, try again when nothing
    // happened (the field's text is replaced each time).
    let deskId: string | null = null;
    for (let attempt = 1; deskId === null; attempt++) {
      await xdotool(display, ["mousemove", String(field.x), String(field.y), "click", "1"]);
      await xdotool(display, ["key", "ctrl+a"]);
      await xdotool(display, ["type", "--delay", "15", server.wsUrl]);
      await xdotool(display, ["mousemove", String(reconnect.x), String(reconnect.y), "click", "1"]);
      // Only processes in the namespace reach the server, and the layout run
      // never typed its address: the first desk it saw is the app's.
      try {
        deskId = await waitUntil(
          () => /open conn=\d+ desk=(\d{9})/.exec(server.child.output())?.[1] ?? null,
          (id) => id !== null,
          { timeoutMs: 10_000, intervalMs: 250, what: `the desktop app to register at ${server.wsUrl}` },
        );
      } catch (err) {
        if (attempt === 5) throw err;
      }
    }
    // The page also fetched its ICE servers from the same server.
    await waitUntil(
      () => server.child.output(),
      (log) => /http conn=\d+ \/api\/turn\/credentials -> 200/.test(log),
      { timeoutMs: 30_000, what: `the ICE server list fetched from ${server.httpUrl}` },
    );
    // And it stays registered: no close for that desk a moment later.
    await new Promise((r) => setTimeout(r, 2000));
    expect(server.child.output()).not.toMatch(new RegExp(`close conn=\\d+ desk=${deskId}`));
    return deskId;
  } finally {
    await screenshotX(display, path.join(ensureArtifactsDir(), `${label}-xscreen.png`)).catch(() => undefined);
    fs.writeFileSync(
      path.join(ensureArtifactsDir(), `${label}.log`),
      ["== server ==", server.child.output(), "== desktop app ==", host.child.output()].join("\n"),
    );
    await host.stop();
  }
}

describe("desktop app with a server on a LAN address", () => {
  it("registers through ws:// on 10.222.0.1 and gets a Desk ID", async () => {
    const server = await startSignalServer({ host: ADDRESS, port: PORT, netns });
    try {
      expect(server.wsUrl).toBe(`ws://${ADDRESS}:${PORT}/ws`);
      const deskId = await registerByTypedAddress(server, "native-lan-ws");
      expect(deskId).toMatch(/^\d{9}$/);
    } finally {
      await server.stop();
    }
  }, 240_000);

  it("registers through wss:// with the server's self-signed certificate", async () => {
    const certificate = makeTestCertificate({ ip: ADDRESS });
    const server = await startSignalServer({ host: ADDRESS, port: PORT, netns, tls: certificate });
    try {
      expect(server.wsUrl).toBe(`wss://${ADDRESS}:${PORT}/ws`);
      const trust = [`--ignore-certificate-errors-spki-list=${certificate.spkiHash}`];
      const deskId = await registerByTypedAddress(server, "native-lan-wss", trust);
      expect(deskId).toMatch(/^\d{9}$/);
    } finally {
      await server.stop();
      certificate.remove();
    }
  }, 240_000);
});
