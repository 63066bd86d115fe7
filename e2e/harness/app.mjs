// @ts-check
// What a user does on the front end, expressed with the texts and element
// names the application shows.
import { waitUntil } from "./wait.mjs";

/** @typedef {import("playwright-core").Page} Page */

/**
 * Script text of a function that returns, on the page, the session data
 * channel named `label` of the latest peer connection that has one (as
 * `trackPeerConnections` records them); for `page.evaluate` strings.
 * @param {string} label
 */
export function sessionChannelSource(label) {
  const name = JSON.stringify(label);
  return `(() => {
  const pc = window.__e2ePeerConnections.findLast((p) => p.__e2eChannels.some((c) => c.label === ${name}));
  return pc.__e2eChannels.find((c) => c.label === ${name});
})`;
}

/**
 * Records every RTCPeerConnection a page creates (window.__e2ePeerConnections),
 * so tests can read connection state, senders and statistics back. Installed
 * before any page script runs.
 * @param {import("playwright-core").BrowserContext} context
 */
export async function trackPeerConnections(context) {
  await context.addInitScript(() => {
    /** @type {any} */
    const w = window;
    const Original = w.RTCPeerConnection;
    if (!Original || w.__e2ePeerConnections) return;
    /** @type {RTCPeerConnection[]} */
    const list = [];
    w.__e2ePeerConnections = list;
    class TrackedPeerConnection extends Original {
      /** @param {any[]} args */
      constructor(...args) {
        super(...args);
        /** @type {{ op: string, type: string | undefined, t: number }[]} */
        this.__e2eNegotiation = [];
        /** @type {RTCDataChannel[]} */
        this.__e2eChannels = this.__e2eChannels ?? [];
        this.addEventListener("datachannel", (/** @type {RTCDataChannelEvent} */ e) =>
          this.__e2eChannels.push(e.channel),
        );
        list.push(/** @type {any} */ (this));
      }
      /** @param {any[]} args */
      createDataChannel(...args) {
        const channel = super.createDataChannel(...args);
        (this.__e2eChannels ??= []).push(channel);
        return channel;
      }
      /** @param {any[]} args */
      async setLocalDescription(...args) {
        const result = await super.setLocalDescription(...args);
        this.__e2eNegotiation.push({ op: "local", type: this.localDescription?.type, t: Date.now() });
        return result;
      }
      /** @param {any[]} args */
      async setRemoteDescription(...args) {
        const result = await super.setRemoteDescription(...args);
        this.__e2eNegotiation.push({ op: "remote", type: args[0]?.type, t: Date.now() });
        return result;
      }
    }
    w.RTCPeerConnection = TrackedPeerConnection;
    if (w.webkitRTCPeerConnection) w.webkitRTCPeerConnection = TrackedPeerConnection;
  });
}

/** "123456789" → "123 456 789". @param {string} id */
export function grouped(id) {
  return `${id.slice(0, 3)} ${id.slice(3, 6)} ${id.slice(6, 9)}`;
}

/** @param {Page} page */
export function signalingField(page) {
  return page.locator("#signaling-url");
}

/**
 * Types the server address into "Signaling Server" and presses "Reconnect".
 * @param {Page} page
 * @param {string} wsUrl
 */
export async function useSignalingServer(page, wsUrl) {
  const field = signalingField(page);
  await field.fill(wsUrl);
  await page.getByRole("button", { name: "Reconnect", exact: true }).click();
}

/** @param {Page} page */
export function statusPill(page) {
  return page.locator(".status-pill");
}

/**
 * Waits for "Online" and the own Desk ID; returns the nine bare digits.
 * @param {Page} page
 * @param {number} [timeoutMs]
 */
export async function readDeskId(page, timeoutMs = 15_000) {
  await waitUntil(
    () => statusPill(page).innerText({ timeout: 1000 }),
    (t) => t.includes("Online"),
    { timeoutMs, what: '"Online" in the status pill' },
  );
  const value = page.locator(".desk-id-value");
  const text = await waitUntil(
    () => value.innerText({ timeout: 1000 }),
    (t) => /^\d{3} \d{3} \d{3}$/.test(t.trim()),
    { timeoutMs, what: "the own Desk ID" },
  );
  return text.replace(/\s/g, "");
}

/**
 * Connects a desk to the test server as a user would and returns its Desk ID.
 * @param {Page} page
 * @param {string} wsUrl
 */
export async function goOnline(page, wsUrl) {
  await useSignalingServer(page, wsUrl);
  return readDeskId(page);
}

/** @param {Page} page */
export function remoteDeskField(page) {
  return page.locator("#remote-desk-id");
}

/**
 * Types a Desk ID digit by digit into "Remote Desk ID", optionally ticks
 * view-only, and presses "Connect".
 * @param {Page} page
 * @param {string} deskId nine digits
 * @param {{ viewOnly?: boolean }} [options]
 */
export async function requestSession(page, deskId, options = {}) {
  const field = remoteDeskField(page);
  await field.fill("");
  await field.pressSequentially(deskId, { delay: 10 });
  await waitUntil(
    () => field.inputValue(),
    (v) => v === grouped(deskId),
    { timeoutMs: 5000, what: `"${grouped(deskId)}" in Remote Desk ID` },
  );
  const viewOnly = page.locator(".checkbox-row input[type=checkbox]");
  if ((await viewOnly.isChecked()) !== Boolean(options.viewOnly)) await viewOnly.click();
  await page
    .getByRole("button", { name: /^Connect/ })
    .first()
    .click();
}

/** @param {Page} page */
export function incomingDialog(page) {
  return page.getByRole("dialog");
}

/**
 * Waits for the incoming dialog and answers it.
 * @param {Page} page
 * @param {"accept" | "reject"} answer
 * @param {{ fileTransfer?: boolean, audio?: boolean, clipboard?: boolean, control?: boolean }} [choices]
 */
export async function answerIncoming(page, answer, choices = {}) {
  const dialog = incomingDialog(page);
  await dialog.getByText("Incoming Connection Request").waitFor({ timeout: 15_000 });
  const rows = {
    control: "Allow mouse & keyboard control",
    clipboard: "Allow clipboard synchronization",
    fileTransfer: "Allow file transfer",
    audio: "Allow system audio forwarding",
  };
  for (const [key, text] of Object.entries(rows)) {
    const want = /** @type {any} */ (choices)[key];
    if (want === undefined) continue;
    const box = dialog.locator(".perm-item", { hasText: text }).locator("input[type=checkbox]");
    if ((await box.isChecked()) !== want) await box.click();
  }
  if (answer === "accept") await dialog.getByRole("button", { name: "Accept & Share Screen" }).click();
  else await dialog.getByRole("button", { name: "Reject", exact: true }).click();
}

/** @param {Page} page */
export function noticeBar(page) {
  return page.locator(".notice-bar");
}

/**
 * Waits until the notice bar shows `text`.
 * @param {Page} page
 * @param {string} text
 * @param {number} [timeoutMs]
 */
export async function expectNotice(page, text, timeoutMs = 15_000) {
  return waitUntil(
    async () => ((await noticeBar(page).count()) ? noticeBar(page).innerText({ timeout: 1000 }) : ""),
    (t) => t.includes(text),
    { timeoutMs, what: `notice "${text}"` },
  );
}

/** @param {Page} page */
export function sessionScreen(page) {
  return page.locator(".session-shell");
}

/** @param {Page} page */
export function homeScreen(page) {
  return page.locator(".dashboard-grid");
}

/** @param {Page} page */
export async function pressDisconnect(page) {
  await page.locator(".session-bar").getByRole("button", { name: "Disconnect", exact: true }).click();
}

/**
 * Reads the first peer connection the page created.
 * @param {Page} page
 */
export async function peerConnectionState(page) {
  return page.evaluate(() => {
    const list = /** @type {any} */ (window).__e2ePeerConnections ?? [];
    const pc = list[list.length - 1];
    return pc ? { connectionState: pc.connectionState, signalingState: pc.signalingState } : null;
  });
}

/**
 * Viewer: the remote video element's playback state.
 * @param {Page} page
 */
export async function remoteVideoState(page) {
  return page.evaluate(() => {
    const v = /** @type {HTMLVideoElement | null} */ (document.querySelector("video.remote-video"));
    if (!v) return null;
    return {
      videoWidth: v.videoWidth,
      videoHeight: v.videoHeight,
      paused: v.paused,
      readyState: v.readyState,
      currentTime: v.currentTime,
    };
  });
}

/**
 * The viewer asks the host for a session and the host accepts it; waits until
 * both show the session screen.
 * @param {{ host: { page: Page }, viewer: { page: Page }, hostId: string }} world
 * @param {{ viewOnly?: boolean, choices?: { fileTransfer?: boolean, audio?: boolean, clipboard?: boolean, control?: boolean } }} [options]
 */
export async function startSession(world, options = {}) {
  await requestSession(world.viewer.page, world.hostId, { viewOnly: options.viewOnly });
  await answerIncoming(world.host.page, "accept", options.choices);
  await sessionScreen(world.viewer.page).waitFor({ timeout: 20_000 });
  await sessionScreen(world.host.page).waitFor({ timeout: 20_000 });
}

/**
 * Viewer: frames of the shared picture presented on screen so far, counted
 * with requestVideoFrameCallback on the remote video element (0 before
 * there is one). A MediaStream video's currentTime runs on and its
 * videoWidth stays set when no frame arrives; presented frames do not. The
 * count starts when first asked for and follows the element if it is
 * replaced.
 * @param {Page} page
 */
export async function presentedFrames(page) {
  return page.evaluate(() => {
    /** @type {any} */
    const w = window;
    const state = (w.__e2ePresented ??= { count: 0, video: null, last: 0 });
    const v = /** @type {HTMLVideoElement | null} */ (document.querySelector("video.remote-video"));
    if (v && state.video !== v) {
      state.video = v;
      /** @type {VideoFrameRequestCallback} */
      const tick = (_now, meta) => {
        if (state.video !== v) return;
        state.count++;
        state.last = meta.presentationTime;
        v.requestVideoFrameCallback(tick);
      };
      v.requestVideoFrameCallback(tick);
    }
    return /** @type {number} */ (state.count);
  });
}

/**
 * Viewer: waits until the remote video has a known size and presents
 * `frames` new frames (10 unless told), so the picture moves.
 * @param {Page} page
 * @param {number} [timeoutMs]
 * @param {{ frames?: number }} [options]
 */
export async function waitForRemoteVideo(page, timeoutMs = 20_000, options = {}) {
  await waitUntil(
    () => remoteVideoState(page),
    (s) => !!s && s.videoWidth > 0 && s.readyState >= 2,
    {
      timeoutMs,
      what: "the remote video to show frames",
    },
  );
  await waitForMovingPicture(page, { frames: options.frames, timeoutMs });
  return remoteVideoState(page);
}

/**
 * Viewer: waits until `frames` more frames (10 unless told) are presented
 * than now; returns how many were presented meanwhile.
 * @param {Page} page
 * @param {{ frames?: number, timeoutMs?: number }} [options]
 */
export async function waitForMovingPicture(page, options = {}) {
  const wanted = options.frames ?? 10;
  const start = await presentedFrames(page);
  const end = await waitUntil(
    () => presentedFrames(page),
    (n) => n >= start + wanted,
    { timeoutMs: options.timeoutMs ?? 20_000, what: `${wanted} new frames of the picture presented` },
  );
  return end - start;
}

/**
 * Viewer: frames presented per second over `ms` of wall time.
 * @param {Page} page
 * @param {number} ms
 */
export async function presentedFps(page, ms) {
  const start = await presentedFrames(page);
  const t0 = Date.now();
  await new Promise((r) => setTimeout(r, ms));
  const end = await presentedFrames(page);
  return ((end - start) * 1000) / (Date.now() - t0);
}

/**
 * Viewer: the shared picture's rectangle on the page (the video element's box
 * with the picture fitted inside it, centred, without cropping).
 * @param {Page} page
 */
export async function pictureRect(page) {
  return page.evaluate(() => {
    const v = /** @type {HTMLVideoElement} */ (document.querySelector("video.remote-video"));
    const box = v.getBoundingClientRect();
    if (!v.videoWidth || !v.videoHeight) return { left: box.left, top: box.top, width: box.width, height: box.height };
    const ratio = v.videoWidth / v.videoHeight;
    if (box.width / box.height > ratio) {
      const width = box.height * ratio;
      return { left: box.left + (box.width - width) / 2, top: box.top, width, height: box.height };
    }
    const height = box.width / ratio;
    return { left: box.left, top: box.top + (box.height - height) / 2, width: box.width, height };
  });
}

/**
 * The latest peer connection of a page: states, negotiation log and the first
 * encoding of the sender that carries a video track.
 * @param {Page} page
 */
export async function peerConnectionDetails(page) {
  return page.evaluate(() => {
    const list = /** @type {any} */ (window).__e2ePeerConnections ?? [];
    /** @type {RTCPeerConnection & { __e2eNegotiation: any[] } | undefined} */
    const pc = list[list.length - 1];
    if (!pc) return null;
    const videoSender = pc.getSenders().find((s) => s.track?.kind === "video");
    const params = videoSender ? videoSender.getParameters() : null;
    return {
      count: list.length,
      connectionState: pc.connectionState,
      signalingState: pc.signalingState,
      negotiation: pc.__e2eNegotiation,
      transceivers: pc.getTransceivers().map((t) => ({
        mid: t.mid,
        kind: t.receiver.track?.kind,
        direction: t.direction,
        currentDirection: t.currentDirection,
        sending: t.sender.track?.kind ?? null,
      })),
      videoEncoding: params?.encodings?.[0] ?? null,
      degradationPreference: /** @type {any} */ (params)?.degradationPreference ?? null,
    };
  });
}

/**
 * Waits until the page's latest peer connection reports its data channel of
 * that label open.
 * @param {Page} page
 * @param {string} label
 */
export async function waitForOpenChannel(page, label) {
  await waitUntil(
    () =>
      page.evaluate(async (wanted) => {
        const list = /** @type {any} */ (window).__e2ePeerConnections ?? [];
        const pc = list[list.length - 1];
        if (!pc) return false;
        let open = false;
        (await pc.getStats()).forEach((/** @type {any} */ r) => {
          if (r.type === "data-channel" && r.label === wanted && r.state === "open") open = true;
        });
        return open;
      }, label),
    (open) => open,
    { timeoutMs: 30_000, what: `the "${label}" channel to open` },
  );
}

/**
 * Video frames decoded so far by the page's latest peer connection (0 before
 * one exists).
 * @param {Page} page
 */
export async function framesDecoded(page) {
  return page.evaluate(async () => {
    const list = /** @type {any} */ (window).__e2ePeerConnections ?? [];
    const pc = list[list.length - 1];
    if (!pc) return 0;
    let decoded = 0;
    (await pc.getStats()).forEach((/** @type {any} */ r) => {
      if (r.kind === "video" && r.type === "inbound-rtp") decoded += r.framesDecoded ?? 0;
    });
    return decoded;
  });
}

/**
 * Defines window.__e2ePeerSession() in the page: the application's current
 * PeerSession, from a test hook the page may offer
 * (window.__mirrantTest.getPeerSession()) or else found through React's tree
 * (the controller held by the page root, and its current peer session).
 * @param {Page} page
 */
export async function exposePeerSession(page) {
  await exposeController(page);
  await page.evaluate(() => {
    /** @type {any} */
    const w = window;
    w.__e2ePeerSession = () => {
      if (typeof w.__mirrantTest?.getPeerSession === "function") return w.__mirrantTest.getPeerSession();
      return w.__e2eController()?.peer ?? null;
    };
  });
}

/** @param {Page} page */
export function sessionToolbar(page) {
  return page.locator(".session-bar");
}

/** @param {Page} page */
export function grabPill(page) {
  return page.getByRole("button", { name: "Show session toolbar" });
}

/** @param {Page} page */
export function videoStage(page) {
  return page.locator(".video-stage");
}

/**
 * A toolbar button found by the tooltip a user hovers to learn what it does.
 * @param {Page} page
 * @param {string} title
 */
export function toolbarButtonTitled(page, title) {
  return sessionToolbar(page).locator(`button[title="${title}"]`);
}

/**
 * What a user sees of the toolbar: its classes, box, and whether it is drawn
 * at all (a toolbar slid out of view keeps its box but is fully transparent).
 * @param {Page} page
 */
export async function toolbarLook(page) {
  return page.evaluate(() => {
    const bar = document.querySelector(".session-bar");
    if (!bar) return null;
    const style = getComputedStyle(bar);
    const box = bar.getBoundingClientRect();
    return {
      overlay: bar.classList.contains("session-bar-overlay"),
      hidden: bar.classList.contains("session-bar-hidden"),
      opacity: Number(style.opacity),
      box: { top: box.top, bottom: box.bottom, left: box.left, right: box.right, height: box.height },
    };
  });
}

/**
 * Defines window.__e2eController() in the page: the application controller
 * the page root holds, found through React's tree. Only for failures a user
 * cannot cause, and for reaching its peer session (exposePeerSession).
 * @param {Page} page
 */
export async function exposeController(page) {
  await page.evaluate(() => {
    /** @type {any} */
    const w = window;
    w.__e2eController = () => {
      const root = document.getElementById("root");
      if (!root) return null;
      const key = Object.keys(root).find((k) => k.startsWith("__reactContainer$"));
      if (!key) return null;
      const isController = (/** @type {any} */ v) =>
        v && typeof v === "object" && typeof v.getSnapshot === "function" && "peer" in v;
      const stack = [/** @type {any} */ (root)[key]];
      const seen = new Set();
      while (stack.length) {
        const fiber = stack.pop();
        if (!fiber || seen.has(fiber)) continue;
        seen.add(fiber);
        if (isController(fiber.memoizedProps?.controller)) return fiber.memoizedProps.controller;
        let hook = fiber.memoizedState;
        for (let i = 0; hook && typeof hook === "object" && i < 64; i++, hook = hook.next) {
          if (isController(hook.memoizedState)) return hook.memoizedState;
        }
        stack.push(fiber.child, fiber.sibling);
      }
      return null;
    };
  });
}

/**
 * The selected candidate pair of the page's latest peer connection: both
 * candidates' types, and for a relay candidate of our own the transport to
 * the TURN server ("udp", "tcp" or "tls"); null before one is selected.
 * @param {Page} page
 */
export async function selectedCandidatePair(page) {
  return page.evaluate(async () => {
    const list = /** @type {any} */ (window).__e2ePeerConnections ?? [];
    /** @type {RTCPeerConnection | undefined} */
    const pc = list[list.length - 1];
    if (!pc) return null;
    /** @type {Map<string, any>} */
    const reports = new Map();
    (await pc.getStats()).forEach((/** @type {any} */ r) => reports.set(r.id, r));
    const transport = [...reports.values()].find((r) => r.type === "transport" && r.selectedCandidatePairId);
    const pair = transport ? reports.get(transport.selectedCandidatePairId) : undefined;
    if (!pair) return null;
    const local = reports.get(pair.localCandidateId);
    const remote = reports.get(pair.remoteCandidateId);
    return {
      state: /** @type {string} */ (pair.state),
      local: /** @type {string} */ (local?.candidateType),
      remote: /** @type {string} */ (remote?.candidateType),
      relayProtocol: /** @type {string | null} */ (local?.relayProtocol ?? null),
      bytesReceived: /** @type {number} */ (pair.bytesReceived),
      iceServerUrls: (pc.getConfiguration().iceServers ?? []).flatMap((s) => s.urls),
    };
  });
}
