import { afterEach, describe, expect, it, vi } from "vitest";
import {
  BUILT_IN_SCREEN_CODEC_ORDER,
  markScreenTrack,
  matchScreenHintToCodec,
  orderCodecs,
  preferScreenCodecs,
  SCREEN_CODEC_ORDER,
  screenCodecOrderFromSetting,
  screenContentHintFor,
  sentScreenCodec,
} from "./screenVideo";
import { FakeTrack, layOutViewerOffer, makeSession, quietConsole, settle } from "./testing/fakeWebRtc";

const codec = (mimeType: string, sdpFmtpLine?: string): RTCRtpCodec => ({
  mimeType,
  clockRate: 90000,
  ...(sdpFmtpLine ? { sdpFmtpLine } : {}),
});

// What Chromium lists, in its own order: two H.264 variants, and the
// retransmission and error-correction entries that must survive any order.
const ENGINE_CODECS = [
  codec("video/VP8"),
  codec("video/rtx"),
  codec("video/H264", "profile-level-id=42001f;packetization-mode=1"),
  codec("video/H264", "profile-level-id=42e01f;packetization-mode=0"),
  codec("video/VP9", "profile-id=0"),
  codec("video/AV1"),
  codec("video/red"),
  codec("video/ulpfec"),
];
const names = (codecs: readonly RTCRtpCodec[]) =>
  codecs.map((c) => `${c.mimeType.slice(6)}${c.sdpFmtpLine?.includes("42e01f") ? "'" : ""}`);

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("codec order setting", () => {
  it.each([
    { value: undefined, expected: null },
    { value: "", expected: null },
    { value: "h265, theora", expected: null },
    { value: "h264", expected: ["h264"] },
    { value: " AV1 ,vp9,, VP8 ", expected: ["av1", "vp9", "vp8"] },
    { value: "vp8,h264,vp8,H264", expected: ["vp8", "h264"] },
    { value: "vp9,hevc,vp8", expected: ["vp9", "vp8"] },
    { value: 42, expected: null },
  ])("$value gives $expected", ({ value, expected }) => {
    expect(screenCodecOrderFromSetting(value)).toEqual(expected);
  });

  it("uses the built-in order when the build names none", () => {
    expect(SCREEN_CODEC_ORDER).toEqual(BUILT_IN_SCREEN_CODEC_ORDER);
    expect(new Set(BUILT_IN_SCREEN_CODEC_ORDER)).toEqual(new Set(["vp8", "vp9", "h264", "av1"]));
  });
});

describe("orderCodecs", () => {
  it.each([
    { order: ["vp9", "h264"], expected: ["VP9", "H264", "H264'", "VP8", "rtx", "AV1", "red", "ulpfec"] },
    { order: ["av1"], expected: ["AV1", "VP8", "rtx", "H264", "H264'", "VP9", "red", "ulpfec"] },
    { order: ["h264", "vp8", "vp9", "av1"], expected: ["H264", "H264'", "VP8", "VP9", "AV1", "rtx", "red", "ulpfec"] },
    { order: [], expected: ["VP8", "rtx", "H264", "H264'", "VP9", "AV1", "red", "ulpfec"] },
  ] as const)("$order first, every other codec kept after them", ({ order, expected }) => {
    expect(names(orderCodecs(ENGINE_CODECS, order))).toEqual(expected);
  });

  it("matches names whatever their case, and leaves the input alone", () => {
    const input = [codec("video/vp8"), codec("VIDEO/VP9")];
    expect(orderCodecs(input, ["vp9"]).map((c) => c.mimeType)).toEqual(["VIDEO/VP9", "video/vp8"]);
    expect(input.map((c) => c.mimeType)).toEqual(["video/vp8", "VIDEO/VP9"]);
  });
});

/** A slot that accepts preferences only from codecs listed in `accepts`. */
function slot(direction: RTCRtpTransceiverDirection, accepts: readonly RTCRtpCodec[] | null) {
  const set = vi.fn((codecs: RTCRtpCodec[]) => {
    if (accepts && codecs.some((c) => !accepts.includes(c)))
      throw new DOMException("bad codec", "InvalidModificationError");
  });
  return { transceiver: { direction, setCodecPreferences: set } as unknown as RTCRtpTransceiver, set };
}

function stubCapabilities(receive: RTCRtpCodec[], send: RTCRtpCodec[]) {
  vi.stubGlobal("RTCRtpReceiver", { getCapabilities: () => ({ codecs: receive, headerExtensions: [] }) });
  vi.stubGlobal("RTCRtpSender", { getCapabilities: () => ({ codecs: send, headerExtensions: [] }) });
}

describe("preferScreenCodecs", () => {
  const receive = [codec("video/VP8"), codec("video/VP9"), codec("video/AV1")];
  const send = [codec("video/VP8"), codec("video/VP9"), codec("video/H264")];

  it.each([
    { direction: "recvonly", expected: ["VP9", "AV1", "VP8"] },
    { direction: "sendonly", expected: ["VP9", "H264", "VP8"] },
    { direction: "sendrecv", expected: ["VP9", "AV1", "VP8"] },
  ] as const)("a $direction slot is given its side's codecs in order", ({ direction, expected }) => {
    stubCapabilities(receive, send);
    const { transceiver, set } = slot(direction, null);
    expect(preferScreenCodecs(transceiver, ["vp9", "h264", "av1"])).toBe(true);
    expect(names(set.mock.calls[0]![0])).toEqual(expected);
  });

  it("offers the other side's list when the engine refuses the first", () => {
    stubCapabilities(receive, send);
    const { transceiver, set } = slot("sendonly", receive);
    expect(preferScreenCodecs(transceiver, ["h264", "vp9"])).toBe(true);
    expect(set).toHaveBeenCalledTimes(2);
    expect(names(set.mock.calls[1]![0])).toEqual(["VP9", "VP8", "AV1"]);
  });

  it.each([
    { case: "both lists refused", caps: [receive, send], accepts: [] as RTCRtpCodec[] },
    { case: "no capabilities", caps: [[], []], accepts: null },
  ])("keeps the engine's own order with $case", ({ caps, accepts }) => {
    stubCapabilities(caps[0]!, caps[1]!);
    const { transceiver } = slot("recvonly", accepts);
    expect(preferScreenCodecs(transceiver)).toBe(false);
  });

  it("keeps the engine's own order without setCodecPreferences or capability lists", () => {
    vi.stubGlobal("RTCRtpReceiver", undefined);
    vi.stubGlobal("RTCRtpSender", undefined);
    expect(preferScreenCodecs(slot("recvonly", null).transceiver)).toBe(false);
    stubCapabilities(receive, send);
    expect(preferScreenCodecs({ direction: "recvonly" } as RTCRtpTransceiver)).toBe(false);
  });
});

describe("in a session", () => {
  it("the viewer's screen slot prefers the order before the first offer", async () => {
    quietConsole();
    stubCapabilities([codec("video/VP8"), codec("video/VP9")], []);
    const { pc, session } = makeSession("viewer");
    const seen: string[] = [];
    const addTransceiver = pc.addTransceiver.bind(pc);
    pc.addTransceiver = (...args: Parameters<typeof addTransceiver>) => {
      const t = addTransceiver(...args);
      Object.assign(t, {
        setCodecPreferences: (c: RTCRtpCodec[]) => seen.push(`${t.receiver.track.kind}:${names(c).join(",")}`),
      });
      return t;
    };
    const createOffer = pc.createOffer.bind(pc);
    pc.createOffer = async () => {
      seen.push("offer");
      return createOffer();
    };
    await session.startAsViewer();
    expect(seen).toEqual([
      `video:${names(orderCodecs([codec("video/VP8"), codec("video/VP9")], SCREEN_CODEC_ORDER))}`,
      "offer",
    ]);
    session.close();
  });

  it("the host's screen slot prefers the order before the answer, and its track gets the screen content hint", async () => {
    quietConsole();
    stubCapabilities([], [codec("video/VP8"), codec("video/VP9")]);
    const { pc, session } = makeSession("host");
    pc.onRemoteOffer = (fake) => {
      layOutViewerOffer(fake);
      for (const t of fake.transceivers)
        Object.assign(t, { setCodecPreferences: (c: RTCRtpCodec[]) => seen.push(`${t.mid}:${names(c).join(",")}`) });
    };
    const seen: string[] = [];
    const createAnswer = pc.createAnswer.bind(pc);
    pc.createAnswer = async () => {
      seen.push("answer");
      return createAnswer();
    };
    await session.prepareAsHost(Promise.resolve());
    await session.handleOffer("viewer-offer");
    await settle();
    expect(seen).toEqual([
      `0:${names(orderCodecs([codec("video/VP8"), codec("video/VP9")], SCREEN_CODEC_ORDER))}`,
      "answer",
    ]);
    expect(session.local.localVideoTrack?.contentHint).toBe(screenContentHintFor(SCREEN_CODEC_ORDER[0] ?? null));
    session.close();
  });

  it.each([
    { negotiated: "video/AV1", hint: "detail" },
    { negotiated: "video/VP9", hint: "motion" },
    { negotiated: "video/H264", hint: "motion" },
  ])("the host's screen track takes the hint of the codec negotiated, $negotiated", async ({ negotiated, hint }) => {
    quietConsole();
    const { pc, session } = makeSession("host");
    pc.onRemoteOffer = (fake) => {
      layOutViewerOffer(fake);
      fake.transceivers[0]!.sender.parameters.codecs = [negotiated, "video/VP8"].map((mimeType, i) => ({
        ...codec(mimeType),
        payloadType: 96 + i,
      }));
    };
    await session.prepareAsHost(Promise.resolve());
    await session.handleOffer("viewer-offer");
    await settle();
    expect(session.local.localVideoTrack?.contentHint).toBe(hint);
    session.close();
  });
});

describe("screen content hint per codec", () => {
  it.each([
    { codec: "av1", hint: "detail" },
    { codec: "vp9", hint: "motion" },
    { codec: "h264", hint: "motion" },
    { codec: "vp8", hint: "motion" },
    { codec: null, hint: "motion" },
  ] as const)("$codec is hinted $hint", ({ codec, hint }) => {
    expect(screenContentHintFor(codec)).toBe(hint);
  });

  const sender = (codecs: RTCRtpCodec[] | undefined, track: unknown = new FakeTrack("video")) =>
    ({ track, getParameters: () => ({ codecs }) }) as unknown as RTCRtpSender;

  it.each([
    { codecs: [codec("video/AV1"), codec("video/VP9")], expected: "av1" },
    { codecs: [codec("VIDEO/H264", "packetization-mode=1")], expected: "h264" },
    { codecs: [codec("video/H265"), codec("video/VP9")], expected: null },
    { codecs: [], expected: null },
    { codecs: undefined, expected: null },
  ])("the sent codec of $codecs is $expected", ({ codecs, expected }) => {
    expect(sentScreenCodec(sender(codecs))).toBe(expected);
  });

  it("reads no codec from a sender that cannot give its parameters", () => {
    const closed = {
      getParameters: () => {
        throw new Error("InvalidStateError");
      },
    };
    expect(sentScreenCodec(closed)).toBeNull();
  });

  it("rewrites the hint only when the codec asks for another one", () => {
    let writes = 0;
    let current = "motion";
    const track = {
      get contentHint() {
        return current;
      },
      set contentHint(value: string) {
        writes++;
        current = value;
      },
    };
    matchScreenHintToCodec(sender([codec("video/VP9")], track));
    expect(writes).toBe(0);
    matchScreenHintToCodec(sender([codec("video/AV1")], track));
    expect([current, writes]).toEqual(["detail", 1]);
    matchScreenHintToCodec(sender([], track));
    expect(current).toBe("detail");
  });

  it("leaves a missing sender, a sender without a track and an engine without hints alone", () => {
    expect(() => matchScreenHintToCodec(null)).not.toThrow();
    expect(() => matchScreenHintToCodec(sender([codec("video/AV1")], null))).not.toThrow();
    const old = {} as MediaStreamTrack;
    matchScreenHintToCodec(sender([codec("video/AV1")], old));
    expect("contentHint" in old).toBe(false);
  });
});

describe("markScreenTrack", () => {
  it("gives a track the hint of the preferred codec, or of the one named, and leaves a missing track or an engine without hints alone", () => {
    const track = new FakeTrack("video") as unknown as MediaStreamTrack;
    markScreenTrack(track);
    expect(track.contentHint).toBe(screenContentHintFor(SCREEN_CODEC_ORDER[0] ?? null));
    markScreenTrack(track, "vp9");
    expect(track.contentHint).toBe("motion");
    markScreenTrack(track, "av1");
    expect(track.contentHint).toBe("detail");
    expect(() => markScreenTrack(null)).not.toThrow();
    const old = {} as MediaStreamTrack;
    markScreenTrack(old);
    expect("contentHint" in old).toBe(false);
  });
});
