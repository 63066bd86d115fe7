// @ts-check
// A bare RTCDataChannel between two pages (no application code), for
// benchmarks: an echo on the far side, and a clock comparison between the
// two pages' performance.timeOrigin + performance.now().
import { waitUntil, sleep } from "./wait.mjs";

/** @typedef {import("playwright-core").Page} BarePage */

/**
 * Opens `near` → `far` over loopback; `far` echoes every message and answers
 * "clock" with its own time. Returns a closer.
 *
 * With `videoSection`, the offer also carries a receive-only video section in
 * which no media ever flows: Chromium gives the sockets of a connection with
 * video a 2 MiB receive buffer and those of a data-only one 128 KiB, which a
 * bulk transfer overflows, so only then does the bare channel meet the
 * transport a session's channels have.
 *
 * `iceServers` (e.g. the network lab's STUN server, where the pages sit
 * behind NATs) are given to both connections, and the candidates change
 * hands once both have gathered them all.
 * @param {BarePage} near
 * @param {BarePage} far
 * @param {{ videoSection?: boolean, iceServers?: RTCIceServer[] }} [options]
 */
export async function openBareChannel(near, far, { videoSection = false, iceServers } = {}) {
  await far.evaluate((servers) => {
    /** @type {any} */
    const w = window;
    const pc = new RTCPeerConnection(servers ? { iceServers: servers } : undefined);
    w.__bareFar = { pc, candidates: [] };
    pc.onicecandidate = (e) => e.candidate && w.__bareFar.candidates.push(e.candidate.toJSON());
    pc.ondatachannel = (e) => {
      const ch = e.channel;
      ch.onmessage = (m) => {
        if (m.data === "clock") ch.send(String(performance.timeOrigin + performance.now()));
        else ch.send(m.data);
      };
    };
  }, iceServers);
  const offer = await near.evaluate(
    async ([withVideo, servers]) => {
      /** @type {any} */
      const w = window;
      const pc = new RTCPeerConnection(servers ? { iceServers: /** @type {RTCIceServer[]} */ (servers) } : undefined);
      const ch = pc.createDataChannel("bare", { ordered: true });
      if (withVideo) pc.addTransceiver("video", { direction: "recvonly" });
      w.__bareNear = { pc, ch, candidates: [] };
      pc.onicecandidate = (e) => e.candidate && w.__bareNear.candidates.push(e.candidate.toJSON());
      await pc.setLocalDescription(await pc.createOffer());
      return pc.localDescription?.toJSON();
    },
    /** @type {const} */ ([videoSection, iceServers ?? null]),
  );
  const answer = await far.evaluate(async (o) => {
    /** @type {any} */
    const w = window;
    await w.__bareFar.pc.setRemoteDescription(o);
    await w.__bareFar.pc.setLocalDescription(await w.__bareFar.pc.createAnswer());
    return w.__bareFar.pc.localDescription.toJSON();
  }, offer);
  await near.evaluate((a) => /** @type {any} */ (window).__bareNear.pc.setRemoteDescription(a), answer);
  await sleep(300);
  if (iceServers) {
    for (const [page, key] of /** @type {const} */ ([
      [near, "__bareNear"],
      [far, "__bareFar"],
    ])) {
      await waitUntil(
        () => page.evaluate((k) => /** @type {any} */ (window)[k].pc.iceGatheringState, key),
        (state) => state === "complete",
        { timeoutMs: 15_000, what: "the bare connection to gather its candidates" },
      );
    }
  }
  const nearCandidates = await near.evaluate(() => /** @type {any} */ (window).__bareNear.candidates);
  const farCandidates = await far.evaluate(() => /** @type {any} */ (window).__bareFar.candidates);
  await far.evaluate(async (cs) => {
    for (const c of cs) await /** @type {any} */ (window).__bareFar.pc.addIceCandidate(c);
  }, nearCandidates);
  await near.evaluate(async (cs) => {
    for (const c of cs) await /** @type {any} */ (window).__bareNear.pc.addIceCandidate(c);
  }, farCandidates);
  await waitUntil(
    () => near.evaluate(() => /** @type {any} */ (window).__bareNear.ch.readyState),
    (s) => s === "open",
    {
      timeoutMs: 15_000,
      what: "the bare data channel to open",
    },
  );
  return async () => {
    await near.evaluate(() => /** @type {any} */ (window).__bareNear.pc.close()).catch(() => undefined);
    await far.evaluate(() => /** @type {any} */ (window).__bareFar.pc.close()).catch(() => undefined);
  };
}

/**
 * Round trips of `count` messages, one at a time, over the bare channel.
 * @param {BarePage} near
 * @param {number} count
 * @param {string} payload
 * @returns {Promise<number[]>}
 */
export function bareRoundTrips(near, count, payload) {
  return near.evaluate(
    async ([n, text]) => {
      /** @type {RTCDataChannel} */
      const ch = /** @type {any} */ (window).__bareNear.ch;
      const out = [];
      for (let i = 0; i < Number(n); i++) {
        const t0 = performance.now();
        await new Promise((resolve) => {
          ch.onmessage = () => resolve(undefined);
          ch.send(String(text));
        });
        out.push(performance.now() - t0);
      }
      return out;
    },
    [count, payload],
  );
}

/**
 * far clock − near clock, NTP style over the bare channel: the sample with
 * the shortest round trip wins; `spread` is half that round trip.
 * @param {BarePage} near
 * @param {number} [samples]
 * @returns {Promise<{ offset: number, spread: number }>}
 */
export function bareClockOffset(near, samples = 200) {
  return near.evaluate(async (n) => {
    /** @type {RTCDataChannel} */
    const ch = /** @type {any} */ (window).__bareNear.ch;
    let best = { offset: 0, spread: Infinity };
    for (let i = 0; i < n; i++) {
      const t1 = performance.timeOrigin + performance.now();
      const far = await new Promise((resolve) => {
        ch.onmessage = (m) => resolve(Number(m.data));
        ch.send("clock");
      });
      const t3 = performance.timeOrigin + performance.now();
      if ((t3 - t1) / 2 < best.spread)
        best = { offset: /** @type {number} */ (far) - (t1 + t3) / 2, spread: (t3 - t1) / 2 };
    }
    return best;
  }, samples);
}
