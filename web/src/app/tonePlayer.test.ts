import { INCOMING_REPEAT_MS, RINGBACK_REPEAT_MS, TonePlayer, type AudioContextLike } from "./tonePlayer";

class FakeParam {
  readonly events: Array<[string, number, number]> = [];
  setValueAtTime(value: number, time: number) {
    this.events.push(["set", value, time]);
  }
  exponentialRampToValueAtTime(value: number, time: number) {
    this.events.push(["ramp", value, time]);
  }
}

class FakeNode {
  readonly frequency = new FakeParam();
  readonly gain = new FakeParam();
  type = "";
  onended: (() => void) | null = null;
  stopped = false;
  /** The scheduled stop at the end of the tone counts as one. */
  stops = 0;
  connect() {}
  disconnect() {}
  start() {}
  stop() {
    this.stopped = true;
    this.stops += 1;
  }
}

class FakeContext implements AudioContextLike {
  state = "running";
  currentTime = 10;
  destination = {} as AudioNode;
  refuseResume = false;
  closed = false;
  readonly oscillators: FakeNode[] = [];
  readonly gains: FakeNode[] = [];
  async resume() {
    if (this.refuseResume) throw new Error("NotAllowedError");
    this.state = "running";
  }
  async close() {
    this.closed = true;
    this.state = "closed";
  }
  createOscillator() {
    const node = new FakeNode();
    this.oscillators.push(node);
    return node as unknown as OscillatorNode;
  }
  createGain() {
    const node = new FakeNode();
    this.gains.push(node);
    return node as unknown as GainNode;
  }
}

const PREFS = { ringtoneMuted: false, dnd: false };
const flush = async () => {
  for (let i = 0; i < 5; i += 1) await Promise.resolve();
};

function setup(state = "running") {
  const context = new FakeContext();
  context.state = state;
  const player = new TonePlayer({ createAudioContext: () => context });
  return { context, player };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("TonePlayer", () => {
  it("rings at once with the two overlapping notes, then every 2.8 s", async () => {
    const t = setup();
    const blocked = vi.fn();
    t.player.startIncoming(PREFS, blocked);
    await flush();
    expect(blocked).toHaveBeenCalledWith(false);
    expect(t.context.oscillators.map((o) => o.frequency.events[0])).toEqual([
      ["set", 523.25, 10],
      ["set", 659.25, 10.16],
    ]);
    expect(t.context.gains[0].gain.events).toEqual([
      ["set", 0.0001, 10],
      ["ramp", 0.06, 10.04],
      ["ramp", 0.0001, 10.28],
    ]);
    vi.advanceTimersByTime(INCOMING_REPEAT_MS);
    expect(t.context.oscillators).toHaveLength(4);
  });

  it.each([[{ ringtoneMuted: true, dnd: false }], [{ ringtoneMuted: false, dnd: true }]])(
    "a silenced ring (%j) reports not blocked and plays nothing",
    async (prefs) => {
      const t = setup();
      const blocked = vi.fn();
      t.player.startIncoming(prefs, blocked);
      await flush();
      vi.advanceTimersByTime(INCOMING_REPEAT_MS * 2);
      expect(blocked).toHaveBeenCalledWith(false);
      expect(t.context.oscillators).toEqual([]);
    },
  );

  it("a context that stays suspended reports the ring blocked", async () => {
    const t = setup("suspended");
    t.context.refuseResume = true;
    const blocked = vi.fn();
    t.player.startIncoming(PREFS, blocked);
    await flush();
    expect(blocked).toHaveBeenCalledWith(true);
    expect(t.context.oscillators).toEqual([]);
    expect(await t.player.unlockAndResume()).toBe(false);
    t.context.refuseResume = false;
    expect(await t.player.unlockAndResume()).toBe(true);
  });

  it("the ringback ignores ringtone mute but not do-not-disturb", async () => {
    const t = setup();
    t.player.startRingback({ ringtoneMuted: true, dnd: false });
    await flush();
    expect(t.context.oscillators.map((o) => o.frequency.events[0][1])).toEqual([440]);
    t.player.startRingback({ ringtoneMuted: false, dnd: true });
    vi.advanceTimersByTime(RINGBACK_REPEAT_MS * 2);
    expect(t.context.oscillators).toHaveLength(1);
  });

  it("stop silences at once and a late resume does not sound", async () => {
    const t = setup();
    const blocked = vi.fn();
    t.player.startIncoming(PREFS, blocked);
    t.player.stop();
    await flush();
    vi.advanceTimersByTime(INCOMING_REPEAT_MS * 2);
    expect(t.context.oscillators).toEqual([]);
    expect(blocked).not.toHaveBeenCalled();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("without an audio interface nothing happens and unlock fails", async () => {
    const player = new TonePlayer({ createAudioContext: null });
    const blocked = vi.fn();
    player.startIncoming(PREFS, blocked);
    expect(blocked).not.toHaveBeenCalled();
    expect(await player.unlockAndResume()).toBe(false);
  });

  it("reuses one context for every tone and replaces one that was closed", async () => {
    const contexts: FakeContext[] = [];
    const player = new TonePlayer({
      createAudioContext: () => {
        contexts.push(new FakeContext());
        return contexts.at(-1)!;
      },
    });
    player.startIncoming(PREFS);
    player.startRingback(PREFS);
    await flush();
    expect(contexts).toHaveLength(1);
    await contexts[0]!.close();
    player.startIncoming(PREFS);
    await flush();
    expect(contexts).toHaveLength(2);
    expect(contexts[1]!.oscillators).toHaveLength(2);
    expect(await player.unlockAndResume()).toBe(true);
    expect(contexts).toHaveLength(2);
  });

  it("a context that cannot be created leaves the ring silent", async () => {
    const player = new TonePlayer({
      createAudioContext: () => {
        throw new Error("NotSupportedError");
      },
    });
    const blocked = vi.fn();
    player.startIncoming(PREFS, blocked);
    await flush();
    expect(blocked).not.toHaveBeenCalled();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("muting the ring while it sounds silences it; a tone's end forgets it", async () => {
    const t = setup();
    t.player.startIncoming(PREFS);
    await flush();
    const [first, second] = t.context.oscillators;
    first!.onended?.();
    t.player.stop();
    expect(first!.stops).toBe(1);
    expect(second!.stops).toBe(2);
    vi.advanceTimersByTime(INCOMING_REPEAT_MS * 2);
    expect(t.context.oscillators).toHaveLength(2);
  });

  it("a ringback whose resume is refused skips the first tone and keeps its timer", async () => {
    const t = setup("suspended");
    t.context.refuseResume = true;
    t.player.startRingback(PREFS);
    await flush();
    expect(t.context.oscillators).toEqual([]);
    t.context.state = "running";
    vi.advanceTimersByTime(RINGBACK_REPEAT_MS);
    expect(t.context.oscillators).toHaveLength(1);
  });

  it("dispose closes the context", async () => {
    const t = setup();
    t.player.startRingback(PREFS);
    await flush();
    t.player.dispose();
    expect(t.context.closed).toBe(true);
    expect(t.context.oscillators.every((o) => o.stopped)).toBe(true);
  });
});
