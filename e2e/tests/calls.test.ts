// Journeys: voice and video calls inside one session, between two real pages
// with Chromium's fake microphone (a beeping tone) and camera (a moving test
// pattern). The viewer calls from the toolbar, the host answers in its call
// panel; what each side hears and sends is read back from the media itself.
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  bridgeCalls,
  callAudioPeakLevel,
  clearBridgeCalls,
  callBanner,
  callClockSeconds,
  callSenderStats,
  createWorld,
  ensureArtifactsDir,
  grouped,
  pressCallButton,
  startCall,
  startSession,
  waitForBanner,
  waitForMovingWebcam,
  waitForRemoteVideo,
  waitUntil,
  webcamPictures,
  type World,
} from "../harness/index.mjs";

let world: World;

/** Above this RMS level the fake microphone's tone is heard; its silence between beeps reads 0. */
const HEARD = 0.01;

beforeAll(async () => {
  world = await createWorld();
  await startSession(world, { choices: { control: true, clipboard: false, fileTransfer: false, audio: false } });
  await waitForRemoteVideo(world.viewer.page);
  await world.viewer.page.locator(".call-menu-wrap > button:not([disabled])").waitFor({ timeout: 20_000 });
});

afterAll(async () => {
  await world?.saveLogs("calls");
  await world?.stop();
});

/** Both sides show the notice (it lasts 4.5 s), then both panels go away. */
async function backToIdle(notice: RegExp) {
  const desks = [world.host, world.viewer];
  await Promise.all(desks.map((desk) => waitForBanner(desk.page, notice)));
  await Promise.all(desks.map((desk) => callBanner(desk.page).waitFor({ state: "detached", timeout: 15_000 })));
}

describe("calls", () => {
  it("audio call: answered, heard both ways, muted, ended", async () => {
    const { host, viewer } = world;
    await startCall(viewer.page, "audio");
    await waitForBanner(viewer.page, new RegExp(`Calling Host ${grouped(world.hostId)} \\(Audio Call\\)…`));
    await waitForBanner(host.page, new RegExp(`Incoming Audio Call from Viewer ${grouped(world.viewerId)}`));
    await pressCallButton(host.page, "Accept");

    for (const desk of [host, viewer]) {
      await waitForBanner(desk.page, /Mic Live/);
      const first = await waitUntil(
        () => callClockSeconds(desk.page),
        (s) => s !== null,
        { what: `${desk.name} call clock` },
      );
      await waitUntil(
        () => callClockSeconds(desk.page),
        (s) => s !== null && s > first!,
        { what: `${desk.name} call clock to run` },
      );
    }

    // Each side's call audio element plays the other's live microphone.
    for (const desk of [host, viewer]) {
      const heard = await waitUntil(
        () => callAudioPeakLevel(desk.page),
        (l) => l.playing && l.tracks > 0 && l.peak > HEARD,
        { timeoutMs: 20_000, what: `${desk.name} to hear the peer's tone` },
      );
      expect(heard.peak).toBeGreaterThan(HEARD);
    }

    // Muting the viewer's microphone: the sender is handed silence, and the host hears none.
    const before = (await callSenderStats(viewer.page)).mic!;
    expect(before.track).toEqual({ enabled: true, readyState: "live" });
    expect(before.bytesSent).toBeGreaterThan(0);
    await pressCallButton(viewer.page, "Mute Mic");
    await waitForBanner(viewer.page, /Mic Muted/);
    await waitUntil(
      () => callSenderStats(viewer.page),
      (s) => s.mic?.track?.enabled === false,
      { what: "the viewer's microphone track to be disabled" },
    );
    // What the track hands its sender stops carrying any energy: two readings a
    // second apart show the same total (the audio pipeline takes a moment to drain).
    let previous = (await callSenderStats(viewer.page)).mic!;
    const silent = await waitUntil(
      async () => {
        await new Promise((r) => setTimeout(r, 1000));
        const now = (await callSenderStats(viewer.page)).mic!;
        const grown = now.audioEnergy - previous.audioEnergy;
        previous = now;
        return { grown, level: now.audioLevel, bytesSent: now.bytesSent };
      },
      (r) => r.grown < 1e-6 && r.level === 0,
      { what: "the viewer's microphone sender to be handed silence" },
    );
    expect(silent.grown).toBeLessThan(1e-6);
    await waitUntil(
      () => callAudioPeakLevel(host.page),
      (l) => l.peak < HEARD / 10,
      { what: "the host to hear silence from the muted viewer" },
    );
    // The host's own microphone still reaches the viewer.
    expect((await callAudioPeakLevel(viewer.page, 2000)).peak).toBeGreaterThan(HEARD);

    await pressCallButton(viewer.page, "Unmute Mic");
    await waitUntil(
      () => callAudioPeakLevel(host.page),
      (l) => l.peak > HEARD,
      { timeoutMs: 20_000, what: "the host to hear the viewer again" },
    );

    // Push-to-talk on the viewer, with the remote picture focused: Space talks
    // while held and never reaches the host's desktop; the button stays on.
    await viewer.page.locator(".video-stage").click();
    await clearBridgeCalls(host.page);
    await pressCallButton(viewer.page, "PTT");
    const ptt = callBanner(viewer.page).getByTitle("Toggle Push-to-Talk (hold Space to speak)");
    await waitForBanner(viewer.page, /Mic Muted/);
    await viewer.page.locator(".video-stage").focus();
    await viewer.page.keyboard.down("Space");
    await waitForBanner(viewer.page, /PTT: Talking/);
    expect((await callSenderStats(viewer.page)).mic!.track).toEqual({ enabled: true, readyState: "live" });
    await viewer.page.keyboard.up("Space");
    await waitForBanner(viewer.page, /Mic Muted[\s\S]*PTT: Hold Space/);
    expect((await callSenderStats(viewer.page)).mic!.track!.enabled).toBe(false);
    // Space typed while the button itself has focus does not switch it off.
    await ptt.focus();
    await viewer.page.keyboard.press("Space");
    expect(await ptt.innerText()).toBe("PTT: Hold Space");
    // Another key on the picture still goes to the host.
    await viewer.page.locator(".video-stage").focus();
    await viewer.page.keyboard.press("KeyA");
    const injected = await waitUntil(
      () => bridgeCalls(host.page, "inject_input"),
      (calls) => calls.some((c: { args: { event: { kind: string } } }) => c.args.event.kind === "key"),
      { what: "the host to inject the viewer's key" },
    );
    const keys = injected
      .map((c: { args: { event: { kind: string; code?: string } } }) => c.args.event)
      .filter((e: { kind: string }) => e.kind === "key");
    expect(keys.map((e: { code?: string }) => e.code)).not.toContain("Space");

    await pressCallButton(host.page, "End Call");
    await backToIdle(/Call ended/);
    const after = await callSenderStats(viewer.page);
    expect(after.mic?.track ?? null).toBeNull();
  });

  it("video call: both webcam windows move, and camera off stops the outgoing video", async () => {
    const { host, viewer } = world;
    await startCall(viewer.page, "video");
    await waitForBanner(host.page, /Incoming Video Call/);
    // The caller's own camera shows while it rings.
    await waitForMovingWebcam(viewer.page, "Your Camera");
    await pressCallButton(host.page, "Accept");

    const hostLabel = `Host ${grouped(world.hostId)}`;
    const viewerLabel = `Viewer ${grouped(world.viewerId)}`;
    const onViewer = await waitForMovingWebcam(viewer.page, `${hostLabel} camera`);
    const onHost = await waitForMovingWebcam(host.page, `${viewerLabel} camera`);
    expect(onViewer!.videoWidth).toBeGreaterThan(0);
    expect(onHost!.videoWidth).toBeGreaterThan(0);
    expect((await webcamPictures(viewer.page))!.title).toBe(hostLabel);
    await waitForMovingWebcam(viewer.page, "Your Camera");
    await waitForBanner(viewer.page, /Camera Live/);
    // A second call of the session: each side hears the other again.
    for (const desk of [host, viewer]) {
      await waitUntil(
        () => callAudioPeakLevel(desk.page),
        (l) => l.playing && l.peak > HEARD,
        { timeoutMs: 20_000, what: `${desk.name} to hear the peer in the second call` },
      );
    }
    await viewer.page.screenshot({ path: path.join(ensureArtifactsDir(), "video-call-viewer.png") });

    // Camera off on the host, from its call panel: nothing more leaves its webcam sender.
    const sending = await waitUntil(
      () => callSenderStats(host.page),
      (s) => (s.webcam?.framesSent ?? 0) > 0,
      { what: "the host's webcam to send frames" },
    );
    expect(sending.webcam!.track).toEqual({ enabled: true, readyState: "live" });
    await pressCallButton(host.page, "Cam Off");
    await waitForBanner(host.page, /Camera Off/);
    const stopped = await waitUntil(
      () => callSenderStats(host.page),
      (s) => s.webcam?.track === null,
      { what: "the host's webcam sender to lose its track" },
    );
    await new Promise((r) => setTimeout(r, 1500));
    const later = (await callSenderStats(host.page)).webcam!;
    expect(later.framesSent).toBe(stopped.webcam!.framesSent);
    // The host's window now shows only the viewer's camera, with no inset of its own.
    const hostPictures = await webcamPictures(host.page);
    expect(hostPictures!.videos.map((v) => v.label)).toEqual([`${viewerLabel} camera`]);

    // And on again, from the webcam window's own button.
    await host.page.locator(".webcam-pip").getByRole("button", { name: "Turn camera on" }).click();
    await waitForBanner(host.page, /Camera Live/);
    await waitUntil(
      () => callSenderStats(host.page),
      (s) => (s.webcam?.framesSent ?? 0) > later.framesSent,
      { timeoutMs: 20_000, what: "the host's webcam to send again" },
    );

    // The window drags by its title bar and stays inside the page.
    const pip = viewer.page.locator(".webcam-pip");
    const header = viewer.page.locator(".webcam-pip-header");
    const box = (await header.boundingBox())!;
    await viewer.page.mouse.move(box.x + 30, box.y + box.height / 2);
    await viewer.page.mouse.down();
    await viewer.page.mouse.move(-500, -500, { steps: 8 });
    await viewer.page.mouse.up();
    const moved = (await pip.boundingBox())!;
    expect([Math.round(moved.x), Math.round(moved.y)]).toEqual([8, 8]);
    await pip.getByRole("button", { name: "Collapse webcam" }).click();
    expect(await viewer.page.locator(".webcam-pip-body").count()).toBe(0);
    await pip.getByRole("button", { name: "Expand webcam" }).click();
    await waitForMovingWebcam(viewer.page, `${hostLabel} camera`);

    await pressCallButton(viewer.page, "End Call");
    await backToIdle(/Call ended/);
    for (const desk of [host, viewer]) expect(await webcamPictures(desk.page)).toBeNull();
  });

  it("a video call answered with audio only is an audio call on both sides", async () => {
    const { host, viewer } = world;
    await startCall(viewer.page, "video");
    await waitForBanner(host.page, /Incoming Video Call/);
    await waitForMovingWebcam(viewer.page, "Your Camera");
    await pressCallButton(host.page, "Accept Audio Only");
    for (const desk of [host, viewer]) {
      const text = await waitForBanner(desk.page, /Audio Call · \d\d:\d\d/);
      expect(text).not.toMatch(/Camera|Cam O/);
    }
    // The caller's camera, open while it rang, is stopped: no window, nothing sent.
    await waitUntil(
      () => webcamPictures(viewer.page),
      (p) => p === null,
      { what: "the viewer's webcam window to close" },
    );
    expect((await callSenderStats(viewer.page)).webcam?.track ?? null).toBeNull();
    expect(await webcamPictures(host.page)).toBeNull();
    await waitUntil(
      () => callAudioPeakLevel(host.page),
      (l) => l.playing && l.peak > HEARD,
      { timeoutMs: 20_000, what: "the host to hear the viewer" },
    );
    await pressCallButton(viewer.page, "End Call");
    await backToIdle(/Call ended/);
  });

  it("a rejected call shows the decline on the caller", async () => {
    const { host, viewer } = world;
    await startCall(viewer.page, "audio");
    await waitForBanner(host.page, /Incoming Audio Call/);

    // The ring preferences, toggled while it rings, are stored for the next start.
    const banner = callBanner(host.page);
    await banner.getByRole("button", { name: "Mute ringtone", exact: true }).click();
    await banner.getByRole("button", { name: "Unmute ringtone", exact: true }).waitFor();
    const dnd = banner.getByRole("button", { name: "Toggle Do Not Disturb (silence ringtones)" });
    await dnd.click();
    await waitUntil(
      () => dnd.getAttribute("class"),
      (c) => !!c?.includes("btn-active"),
      { what: "do-not-disturb highlighted" },
    );
    const stored = () =>
      host.page.evaluate(() => [
        localStorage.getItem("mirrant.ringtone_muted"),
        localStorage.getItem("mirrant.call_dnd"),
      ]);
    expect(await stored()).toEqual(["1", "1"]);
    await banner.getByRole("button", { name: "Unmute ringtone", exact: true }).click();
    expect(await stored()).toEqual(["0", "1"]);

    await pressCallButton(host.page, "Reject");
    await backToIdle(/Call declined/);
    expect((await callSenderStats(viewer.page)).mic?.track ?? null).toBeNull();
  });

  // The host is left with do-not-disturb on: its ring is silent, the call still shows and times out.
  it("a call nobody answers ends as missed on the callee and unanswered on the caller", async () => {
    const { host, viewer } = world;
    // Time runs as usual on both pages; the test jumps it over the ring time-out.
    await host.page.clock.install();
    await viewer.page.clock.install();

    await startCall(viewer.page, "audio");
    await waitForBanner(host.page, /Incoming Audio Call/);
    await host.page.clock.fastForward(31_000);
    await waitForBanner(host.page, /Missed call/);
    await waitForBanner(viewer.page, /No answer/);

    // The caller's own time-out, while the callee still rings: it withdraws the call.
    await viewer.page.clock.fastForward(5_000);
    await callBanner(viewer.page).waitFor({ state: "detached", timeout: 15_000 });
    await startCall(viewer.page, "audio");
    await waitForBanner(host.page, /Incoming Audio Call/);
    await viewer.page.clock.fastForward(31_000);
    await waitForBanner(viewer.page, /No answer/);
    await waitForBanner(host.page, /Call cancelled/);
  });
});
