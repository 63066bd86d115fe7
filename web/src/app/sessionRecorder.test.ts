import { recordingFileName, SessionRecorder, type MediaRecorderClass, type MediaRecorderLike } from "./sessionRecorder";

const STREAM = {} as MediaStream;

function fakeRecorderClass(supported: readonly string[], options: { throwOnStart?: Error } = {}) {
  const instances: FakeRecorder[] = [];
  class FakeRecorder implements MediaRecorderLike {
    state: "inactive" | "recording" | "paused" = "inactive";
    ondataavailable: ((event: { data: Blob }) => void) | null = null;
    onstop: (() => void) | null = null;
    timeSlice = 0;
    constructor(
      readonly stream: MediaStream,
      readonly options: { mimeType: string },
    ) {
      instances.push(this);
    }
    static isTypeSupported(type: string): boolean {
      return supported.includes(type);
    }
    start(timeSlice: number): void {
      if (options.throwOnStart) throw options.throwOnStart;
      this.timeSlice = timeSlice;
      this.state = "recording";
    }
    stop(): void {
      this.state = "inactive";
      // The browser delivers the last piece, then the stop event, asynchronously.
      queueMicrotask(() => {
        this.ondataavailable?.({ data: new Blob(["tail"]) });
        this.onstop?.();
      });
    }
  }
  return { Recorder: FakeRecorder as unknown as MediaRecorderClass, instances };
}

function setup(supported: readonly string[] = ["video/webm;codecs=vp9,opus", "video/webm"], options = {}) {
  const { Recorder, instances } = fakeRecorderClass(supported, options);
  const downloads: Array<[string, Blob]> = [];
  const recorder = new SessionRecorder({
    MediaRecorder: Recorder,
    download: (name, blob) => downloads.push([name, blob]),
    now: () => Date.UTC(2025, 2, 14, 9, 26, 53, 120),
  });
  return { recorder, instances, downloads };
}

describe("SessionRecorder", () => {
  it("names files after the peer and the UTC time, without colons or fractions", () => {
    expect(recordingFileName("123456789", Date.UTC(2025, 2, 14, 9, 26, 53, 120))).toBe(
      "mirrant-123456789-2025-03-14T09-26-53.webm",
    );
  });

  it.each([
    [["video/webm;codecs=vp9,opus", "video/webm;codecs=vp8,opus"], "video/webm;codecs=vp9,opus"],
    [["video/webm;codecs=vp8,opus"], "video/webm;codecs=vp8,opus"],
    [[], "video/webm"],
  ])("with support for %j records as %s", (supported, mimeType) => {
    const t = setup(supported);
    expect(t.recorder.start(STREAM)).toEqual({ ok: true });
    expect(t.instances[0].options.mimeType).toBe(mimeType);
    expect(t.instances[0].timeSlice).toBe(1_000);
    expect(t.recorder.isRecording()).toBe(true);
    expect(t.recorder.getStartedAtMs()).toBe(Date.UTC(2025, 2, 14, 9, 26, 53, 120));
  });

  it("starting twice keeps the first recording", () => {
    const t = setup();
    t.recorder.start(STREAM);
    expect(t.recorder.start(STREAM)).toEqual({ ok: true });
    expect(t.instances).toHaveLength(1);
  });

  it("reports a page without a recorder interface", () => {
    const recorder = new SessionRecorder({ MediaRecorder: null });
    expect(recorder.start(STREAM)).toEqual({
      ok: false,
      error: "Session recording (MediaRecorder) is unavailable in this browser.",
    });
  });

  it.each([
    [new Error("NotSupportedError: bad stream"), "NotSupportedError: bad stream"],
    [new Error(""), "Could not start recording."],
  ])("a failing start reports %s", (thrown, error) => {
    const t = setup(["video/webm"], { throwOnStart: thrown });
    expect(t.recorder.start(STREAM)).toEqual({ ok: false, error });
    expect(t.recorder.isRecording()).toBe(false);
  });

  it("a recording shorter than one slice still produces a file with the last piece", async () => {
    const t = setup();
    t.recorder.start(STREAM);
    expect(await t.recorder.stopAndDownload("123456789")).toBe(true);
    expect(t.downloads.map(([name]) => name)).toEqual(["mirrant-123456789-2025-03-14T09-26-53.webm"]);
    expect(t.downloads[0][1].type).toBe("video/webm;codecs=vp9,opus");
    expect(t.downloads[0][1].size).toBe(4);
    expect(t.recorder.isRecording()).toBe(false);
    expect(t.recorder.getStartedAtMs()).toBeNull();
  });

  it("stopping without a recording produces nothing", async () => {
    const t = setup();
    expect(await t.recorder.stopAndDownload("123456789")).toBe(false);
  });

  it("cancelling discards the recording, also while a stop waits", async () => {
    const t = setup();
    t.recorder.start(STREAM);
    t.recorder.cancel();
    expect(t.instances[0].state).toBe("inactive");
    expect(t.recorder.isRecording()).toBe(false);

    t.recorder.start(STREAM);
    const stopping = t.recorder.stopAndDownload("123456789");
    t.recorder.cancel();
    expect(await stopping).toBe(false);
    expect(t.downloads).toEqual([]);
  });
});
