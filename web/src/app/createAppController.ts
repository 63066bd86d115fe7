// The controller as the page runs it: the real signaling socket, peer
// sessions, local storage, fetch and native bridge.

import { pageStorage } from "./addressBook";
import { hasNativeBridge, invokeNative } from "../native/bridge";
import { pageSignalingUrl, type FetchLike } from "../signaling/addresses";
import { SignalingClient } from "../signaling/SignalingClient";
import { AppController, type AppControllerDeps } from "./AppController";
import { pageWindowEvents } from "./clipboardSync";
import { SessionRecorder } from "./sessionRecorder";
import { TonePlayer } from "./tonePlayer";
import { createPeerSession } from "./defaultPeerSessionFactory";

const pageFetch: FetchLike = (url) => globalThis.fetch(url);

/** The worker that runs a session's files channel; null where the page cannot start one. */
function pageFilesWorker(): Worker | null {
  if (typeof Worker === "undefined") return null;
  try {
    return new Worker(new URL("./filesWorker.ts", import.meta.url), { type: "module", name: "files" });
  } catch {
    return null;
  }
}

/** Creates the page's controller, which connects at once; call `dispose()` when the page goes. */
export function createAppController(overrides: Partial<AppControllerDeps> = {}): AppController {
  const inShell = hasNativeBridge();
  return new AppController({
    createSignaling: (url, callbacks) => new SignalingClient(url, callbacks),
    createPeerSession,
    initialServerUrl: pageSignalingUrl(inShell),
    runtime: inShell ? "native" : "browser",
    storage: pageStorage(),
    fetch: pageFetch,
    invokeNative: (name, args) => invokeNative(name, args),
    windowEvents: pageWindowEvents(),
    recorder: new SessionRecorder(),
    tones: new TonePlayer(),
    createFilesWorker: pageFilesWorker,
    ...overrides,
  });
}
