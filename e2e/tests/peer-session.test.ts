// Journey: an accepted session becomes a live peer connection. The viewer's
// picture plays, both sides report "connected" with frames arriving,
// the host hands the accepted permissions to its native host and clears them
// at the end, the viewer's quality choice changes the host's encoder, and a
// renegotiation (a microphone attached where no slot exists) completes.
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  bridgeCalls,
  createWorld,
  ensureArtifactsDir,
  exposePeerSession,
  homeScreen,
  peerConnectionDetails,
  pressDisconnect,
  startSession,
  framesDecoded,
  waitForBridgeCalls,
  waitForRemoteVideo,
  waitUntil,
  type World,
} from "../harness/index.mjs";

let world: World;

beforeAll(async () => {
  world = await createWorld();
});

afterAll(async () => {
  await world?.saveLogs("peer-session");
  await world?.stop();
});

describe("peer session", () => {
  it("plays the host's screen on the viewer with both sides connected", async () => {
    const { host, viewer } = world;
    await startSession(world, { choices: { control: true, clipboard: true, fileTransfer: false, audio: true } });

    const video = await waitForRemoteVideo(viewer.page);
    expect(video!.videoWidth).toBeGreaterThan(0);
    expect(video!.videoHeight).toBeGreaterThan(0);

    for (const desk of [host, viewer]) {
      const details = await waitUntil(
        () => peerConnectionDetails(desk.page),
        (d) => d?.connectionState === "connected",
        {
          what: `${desk.name} peer connection "connected"`,
        },
      );
      expect(details!.connectionState).toBe("connected");
    }

    // Frames keep arriving and both toolbars report a live picture. How many
    // frames a second the machine manages is a benchmark figure, not a test.
    const framesBefore = await framesDecoded(viewer.page);
    await waitUntil(
      () => framesDecoded(viewer.page),
      (n) => n > framesBefore,
      { what: "the viewer to decode more frames" },
    );
    for (const desk of [host, viewer]) {
      await waitUntil(
        () => desk.page.locator(".session-metric").innerText({ timeout: 1000 }),
        (t) => /connected · (\d+) FPS/.test(t) && Number(/(\d+) FPS/.exec(t)![1]) > 0,
        { timeoutMs: 20_000, what: `${desk.name} toolbar metrics "connected" with frames` },
      );
    }
    await viewer.page.screenshot({ path: path.join(ensureArtifactsDir(), "session-playing.png") });
  });

  it("sends the screen in the preferred codec, with the other codecs still offered", async () => {
    const { host, viewer } = world;
    const screenSlot = (page: typeof viewer.page) =>
      page.evaluate(async () => {
        const list = (window as any).__e2ePeerConnections as RTCPeerConnection[];
        const pc = list[list.length - 1]!;
        // The payload names of the first media description (the screen slot), in order.
        const section = pc.localDescription!.sdp.split("\r\nm=")[1]!;
        const names = new Map<string, string>();
        for (const m of section.matchAll(/a=rtpmap:(\d+) ([\w-]+)\//g)) names.set(m[1]!, m[2]!.toUpperCase());
        const order = section
          .split("\r\n")[0]!
          .split(" ")
          .slice(3)
          .map((pt) => names.get(pt));
        let codec: string | null = null;
        const codecs = new Map<string, string>();
        const report = await pc.getStats();
        report.forEach((r: any) => r.type === "codec" && codecs.set(r.id, r.mimeType));
        report.forEach((r: any) => {
          if (
            r.kind === "video" &&
            (r.type === "inbound-rtp" || r.type === "outbound-rtp") &&
            (r.framesDecoded || r.framesEncoded)
          )
            codec = codecs.get(r.codecId) ?? null;
        });
        const hint = pc.getTransceivers()[0]!.sender.track?.contentHint ?? null;
        // Retransmission and error correction sit beside the codecs they serve.
        const repair = ["RTX", "RED", "ULPFEC", "FLEXFEC-03"];
        return { order: [...new Set(order)].filter((n) => !repair.includes(n!)), codec, hint };
      });
    const seen = await waitUntil(
      async () => ({ viewer: await screenSlot(viewer.page), host: await screenSlot(host.page) }),
      (s) => s.viewer.codec !== null && s.host.codec !== null,
      { what: "the screen codec on both sides" },
    );
    for (const side of [seen.viewer, seen.host]) {
      expect(side.codec).toBe("video/AV1");
      expect(side.order.slice(0, 3)).toEqual(["AV1", "H264", "VP9"]);
      expect(side.order).toContain("VP8");
    }
    // AV1 codes a screen hinted "detail" as screen content.
    expect(seen.host.hint).toBe("detail");
  });

  it("hands the accepted permissions to the host's native side", async () => {
    const calls = await bridgeCalls(world.host.page, "set_session_permissions");
    expect(calls.length).toBeGreaterThanOrEqual(1);
    expect(calls[0].args).toEqual({
      permissions: { allow_control: true, allow_clipboard: true, allow_file_transfer: false, allow_audio: true },
    });
    // The viewer's own desk is not the host: it never sets session permissions.
    expect(await bridgeCalls(world.viewer.page, "set_session_permissions")).toEqual([]);
  });

  it("applies the viewer's quality preset to the host's screen sender", async () => {
    const { host, viewer } = world;
    const select = viewer.page.getByLabel("Stream quality preset");
    expect(await select.inputValue()).toBe("auto");
    await select.selectOption("low_bandwidth");
    const details = await waitUntil(
      () => peerConnectionDetails(host.page),
      (d) => d?.videoEncoding?.maxBitrate === 700_000,
      { what: "the host's screen sender to take the Low BW limits" },
    );
    expect(details!.videoEncoding).toMatchObject({
      maxBitrate: 700_000,
      maxFramerate: 15,
      scaleResolutionDownBy: 1.5,
      priority: "high",
    });
    expect(details!.degradationPreference).toBe("maintain-resolution");
    // The host's own selector follows the viewer's choice.
    await waitUntil(
      () => host.page.getByLabel("Stream quality preset").inputValue(),
      (v) => v === "low_bandwidth",
      {
        what: "the host's preset selector",
      },
    );

    await select.selectOption("best");
    const best = await waitUntil(
      () => peerConnectionDetails(host.page),
      (d) => d?.videoEncoding?.maxBitrate === 4_000_000,
      { what: "the host's screen sender to take the Best limits" },
    );
    expect(best!.videoEncoding).toMatchObject({ maxFramerate: 60, scaleResolutionDownBy: 1 });
  });

  it("renegotiates when a microphone is attached where no slot exists", async () => {
    const { host, viewer } = world;
    const before = {
      viewer: (await peerConnectionDetails(viewer.page))!,
      host: (await peerConnectionDetails(host.page))!,
    };
    // Force the fallback path: forget the pre-allocated microphone slot of the
    // viewer's session, then attach a microphone.
    await exposePeerSession(viewer.page);
    const attached = await viewer.page.evaluate(async () => {
      const session = (window as any).__e2ePeerSession();
      if (!session) throw new Error("the page's PeerSession was not found");
      session.local.micSender = null;
      session.local.micTransceiver = null;
      const opened = await session.openLocalMicrophone();
      if (!opened?.track) throw new Error(`microphone did not open: ${opened?.errorReason}`);
      return session.attachLocalMicTrack();
    });
    expect(attached).toBe(true);
    expect(
      viewer.console.some((l) => l.includes("[Mirrant:Call] fallback addTransceiver for mic -> renegotiating")),
    ).toBe(true);

    const viewerAfter = await waitUntil(
      () => peerConnectionDetails(viewer.page),
      (d) => !!d && d.negotiation.length >= before.viewer.negotiation.length + 2 && d.signalingState === "stable",
      { what: "the viewer's new offer to be answered" },
    );
    const newSteps = viewerAfter!.negotiation.slice(before.viewer.negotiation.length);
    expect(newSteps.map((s: { op: string; type?: string }) => `${s.op}:${s.type}`)).toEqual([
      "local:offer",
      "remote:answer",
    ]);
    expect(viewerAfter!.transceivers.length).toBe(before.viewer.transceivers.length + 1);

    const hostAfter = await waitUntil(
      () => peerConnectionDetails(host.page),
      (d) => !!d && d.transceivers.length === before.host.transceivers.length + 1 && d.signalingState === "stable",
      { what: "the host to answer the renegotiation" },
    );
    expect(hostAfter!.connectionState).toBe("connected");
    expect(viewerAfter!.connectionState).toBe("connected");
    // The picture keeps playing after the renegotiation.
    await waitForRemoteVideo(viewer.page);
  });

  it("clears the native permissions when the session ends", async () => {
    const { host, viewer } = world;
    expect(await bridgeCalls(host.page, "clear_session_permissions")).toEqual([]);
    await pressDisconnect(viewer.page);
    await homeScreen(host.page).waitFor({ timeout: 15_000 });
    const calls = await waitForBridgeCalls(host.page, (c) => c.some((x) => x.name === "clear_session_permissions"));
    const names = calls.map((c) => c.name);
    expect(names.lastIndexOf("clear_session_permissions")).toBeGreaterThan(names.indexOf("set_session_permissions"));
  });
});
