import { describe, expect, it } from "vitest";
import { NO_PERMISSIONS } from "../../shared/types";
import {
  callVoiceApply,
  contentAudioApply,
  contentAudioAudible,
  contentAudioUnmute,
  type PlaybackElement,
} from "./contentAudio";

/** An element whose play() refuses with sound while `soundRefused` holds. */
class FakeElement implements PlaybackElement {
  srcObject: MediaStream | null = null;
  muted = false;
  volume = 1;
  soundRefused = false;
  plays: boolean[] = [];

  play(): Promise<void> {
    this.plays.push(this.muted);
    return this.soundRefused && !this.muted ? Promise.reject(new Error("NotAllowedError")) : Promise.resolve();
  }
}

const stream = { id: "screen" } as unknown as MediaStream;
const audio = { ...NO_PERMISSIONS, allow_audio: true };

describe("contentAudioAudible", () => {
  it.each([
    ["viewer", audio, true, true],
    ["viewer", audio, false, false],
    ["viewer", NO_PERMISSIONS, true, false],
    ["host", audio, true, false],
  ] as const)("%s with %o and remote audio %s → %s", (role, permissions, hasAudio, expected) => {
    expect(contentAudioAudible(role, permissions, hasAudio)).toBe(expected);
  });
});

describe("contentAudioApply", () => {
  it("plays with sound at the chosen volume and clears a block", async () => {
    const element = new FakeElement();
    const outcome = await contentAudioApply(element, { stream, audible: true, userMuted: false, volume: 0.85 });
    expect(outcome).toBe("cleared");
    expect(element.srcObject).toBe(stream);
    expect(element.muted).toBe(false);
    expect(element.volume).toBe(0.85);
  });

  it.each([
    ["not audible", false, false],
    ["muted by the user", true, true],
  ])("plays muted when %s", async (_label, audible, userMuted) => {
    const element = new FakeElement();
    element.soundRefused = true;
    const outcome = await contentAudioApply(element, {
      stream,
      audible: !userMuted && audible,
      userMuted,
      volume: 0.5,
    });
    expect(outcome).toBe("unchanged");
    expect(element.muted).toBe(true);
    expect(element.plays).toEqual([true]);
  });

  it("falls back to muted playback when sound is refused", async () => {
    const element = new FakeElement();
    element.soundRefused = true;
    const outcome = await contentAudioApply(element, { stream, audible: true, userMuted: false, volume: 0.85 });
    expect(outcome).toBe("blocked");
    expect(element.muted).toBe(true);
    expect(element.plays).toEqual([false, true]);
  });

  it("does not re-attach the same stream", async () => {
    const element = new FakeElement();
    await contentAudioApply(element, { stream, audible: true, userMuted: false, volume: 1 });
    let assignments = 0;
    const current = element.srcObject;
    Object.defineProperty(element, "srcObject", {
      get: () => current,
      set: () => (assignments += 1),
    });
    await contentAudioApply(element, { stream, audible: true, userMuted: false, volume: 0.4 });
    expect(assignments).toBe(0);
  });
});

describe("contentAudioUnmute", () => {
  it.each([
    [false, "cleared", false],
    [true, "blocked", false],
  ] as const)("with sound refused %s → %s", async (refused, outcome, muted) => {
    const element = new FakeElement();
    element.muted = true;
    element.soundRefused = refused;
    expect(await contentAudioUnmute(element, 0.3)).toBe(outcome);
    expect(element.muted).toBe(muted);
    expect(element.volume).toBe(0.3);
  });
});

describe("callVoiceApply", () => {
  const voice = { id: "voice" } as unknown as MediaStream;

  it("plays the voice at full volume during an active call", async () => {
    const element = new FakeElement();
    element.volume = 0.2;
    expect(await callVoiceApply(element, voice, true)).toBe(false);
    expect(element.srcObject).toBe(voice);
    expect(element.muted).toBe(false);
    expect(element.volume).toBe(1);
  });

  it("reports a refusal", async () => {
    const element = new FakeElement();
    element.soundRefused = true;
    expect(await callVoiceApply(element, voice, true)).toBe(true);
  });

  it("mutes but keeps the stream outside an active call", async () => {
    const element = new FakeElement();
    element.srcObject = voice;
    expect(await callVoiceApply(element, voice, false)).toBe(false);
    expect(element.muted).toBe(true);
    expect(element.srcObject).toBe(voice);
  });

  it("detaches without a voice stream", async () => {
    const element = new FakeElement();
    element.srcObject = voice;
    expect(await callVoiceApply(element, null, true)).toBe(false);
    expect(element.srcObject).toBeNull();
    expect(element.plays).toEqual([]);
  });
});
