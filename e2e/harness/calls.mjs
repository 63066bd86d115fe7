// @ts-check
// Calls as a user places and answers them, and what a test reads back of the
// media: levels heard from the call's audio element, what the own microphone
// and webcam senders send, and whether the webcam pictures move.
import { exposePeerSession } from "./app.mjs";
import { waitUntil } from "./wait.mjs";

/** @param {import("playwright-core").Page} page */
export function callBanner(page) {
  return page.locator(".call-banner");
}

/**
 * Opens the toolbar's "Call" menu and picks the kind of call.
 * @param {import("playwright-core").Page} page
 * @param {"audio" | "video"} kind
 */
export async function startCall(page, kind) {
  await page.locator(".call-menu-wrap > button").click();
  await page.getByRole("menuitem", { name: kind === "audio" ? "Audio Call" : "Video Call (PiP)" }).click();
}

/**
 * Presses a button of the call banner by its text.
 * @param {import("playwright-core").Page} page
 * @param {string} text
 */
export async function pressCallButton(page, text) {
  await callBanner(page).getByRole("button", { name: text, exact: true }).click();
}

/**
 * Waits until the banner's text matches.
 * @param {import("playwright-core").Page} page
 * @param {RegExp} pattern
 * @param {number} [timeoutMs]
 */
export async function waitForBanner(page, pattern, timeoutMs = 15_000) {
  return waitUntil(
    () => callBanner(page).innerText({ timeout: 1000 }),
    (t) => pattern.test(t),
    { timeoutMs, what: `the call banner to read ${pattern}` },
  );
}

/**
 * The running call's clock, in seconds ("Audio Call · 01:15" → 75), or null.
 * @param {import("playwright-core").Page} page
 */
export async function callClockSeconds(page) {
  const text = await page
    .locator(".call-banner-active .session-metric")
    .innerText({ timeout: 1000 })
    .catch(() => "");
  const match = /(\d+):(\d\d)$/.exec(text.trim());
  return match ? Number(match[1]) * 60 + Number(match[2]) : null;
}

/**
 * The loudest level (RMS of one analyser window, 0..1) heard from the call's
 * audio element over `durationMs`. The element's stream is tapped with an
 * AnalyserNode, which hears exactly the samples the element is given.
 * @param {import("playwright-core").Page} page
 * @param {number} [durationMs]
 */
export async function callAudioPeakLevel(page, durationMs = 1500) {
  return page.evaluate(async (ms) => {
    const audio = /** @type {HTMLAudioElement | null} */ (document.querySelector("audio.call-voice-audio"));
    const stream = /** @type {MediaStream | null} */ (audio?.srcObject ?? null);
    const live = stream?.getAudioTracks().filter((t) => t.readyState === "live") ?? [];
    if (!audio || !stream || live.length === 0) return { playing: false, tracks: 0, peak: 0 };
    const context = new AudioContext();
    await context.resume().catch(() => undefined);
    const analyser = context.createAnalyser();
    analyser.fftSize = 2048;
    context.createMediaStreamSource(stream).connect(analyser);
    const samples = new Float32Array(analyser.fftSize);
    let peak = 0;
    const end = performance.now() + ms;
    while (performance.now() < end) {
      await new Promise((r) => setTimeout(r, 20));
      analyser.getFloatTimeDomainData(samples);
      let sum = 0;
      for (const s of samples) sum += s * s;
      peak = Math.max(peak, Math.sqrt(sum / samples.length));
    }
    await context.close();
    return { playing: !audio.paused && !audio.muted, tracks: live.length, peak };
  }, durationMs);
}

/**
 * Statistics of the own microphone and webcam senders of the page's peer
 * session: what the track hands the sender (media-source energy) and what
 * leaves (bytes and frames sent).
 * @param {import("playwright-core").Page} page
 */
export async function callSenderStats(page) {
  await exposePeerSession(page);
  return page.evaluate(async () => {
    const session = /** @type {any} */ (window).__e2ePeerSession();
    /** @param {RTCRtpSender | null | undefined} sender */
    const read = async (sender) => {
      if (!sender) return null;
      const out = {
        track: sender.track ? { enabled: sender.track.enabled, readyState: sender.track.readyState } : null,
        audioEnergy: 0,
        audioLevel: 0,
        bytesSent: 0,
        framesSent: 0,
        framesEncoded: 0,
      };
      (await sender.getStats()).forEach((/** @type {any} */ r) => {
        if (r.type === "media-source") {
          out.audioEnergy += r.totalAudioEnergy ?? 0;
          out.audioLevel = Math.max(out.audioLevel, r.audioLevel ?? 0);
        }
        if (r.type === "outbound-rtp") {
          out.bytesSent += r.bytesSent ?? 0;
          out.framesSent += r.framesSent ?? 0;
          out.framesEncoded += r.framesEncoded ?? 0;
        }
      });
      return out;
    };
    // The senders belong to the session's local-media unit.
    const media = session?.local ?? session;
    return { mic: await read(media?.micSender), webcam: await read(media?.webcamSender) };
  });
}

/**
 * The webcam window's pictures: for each video, its role in the window, size
 * and playback position.
 * @param {import("playwright-core").Page} page
 */
export async function webcamPictures(page) {
  return page.evaluate(() => {
    const pip = document.querySelector(".webcam-pip");
    if (!pip) return null;
    return {
      title: pip.querySelector(".webcam-pip-title")?.textContent ?? "",
      videos: [...pip.querySelectorAll("video")].map((v) => ({
        label: v.getAttribute("aria-label"),
        className: v.className,
        videoWidth: v.videoWidth,
        currentTime: v.currentTime,
        live: /** @type {MediaStream | null} */ (v.srcObject)?.getVideoTracks().some((t) => t.readyState === "live"),
      })),
    };
  });
}

/**
 * Frames presented so far by the webcam window's video with that label,
 * counted with requestVideoFrameCallback from the first call on (a live
 * video's currentTime runs on without frames; presented frames do not).
 * @param {import("playwright-core").Page} page
 * @param {string} label
 */
async function presentedWebcamFrames(page, label) {
  return page.evaluate((wanted) => {
    /** @type {any} */
    const w = window;
    /** @type {Map<string, { count: number, video: HTMLVideoElement | null }>} */
    const counters = (w.__e2eWebcamFrames ??= new Map());
    const counter = counters.get(wanted) ?? { count: 0, video: null };
    counters.set(wanted, counter);
    const v = [...document.querySelectorAll(".webcam-pip video")].find((e) => e.getAttribute("aria-label") === wanted);
    if (v instanceof HTMLVideoElement && counter.video !== v) {
      counter.video = v;
      const tick = () => {
        if (counter.video !== v) return;
        counter.count++;
        v.requestVideoFrameCallback(tick);
      };
      v.requestVideoFrameCallback(tick);
    }
    return counter.count;
  }, label);
}

/**
 * Waits until the labelled picture of the webcam window shows moving video:
 * a known size and ten new frames presented.
 * @param {import("playwright-core").Page} page
 * @param {string} label  aria-label of the video ("Your Camera", "Host 123 456 789 camera")
 */
export async function waitForMovingWebcam(page, label) {
  /** @param {Awaited<ReturnType<typeof webcamPictures>>} p */
  const find = (p) => p?.videos.find((v) => v.label === label);
  await waitUntil(
    () => webcamPictures(page),
    (p) => (find(p)?.videoWidth ?? 0) > 0,
    { timeoutMs: 20_000, what: `"${label}" to show a picture` },
  );
  const start = await presentedWebcamFrames(page, label);
  await waitUntil(
    () => presentedWebcamFrames(page, label),
    (n) => n >= start + 10,
    { timeoutMs: 20_000, what: `"${label}" to present 10 new frames` },
  );
  return find(await webcamPictures(page));
}
