// The ring of an incoming call and the ringback of an outgoing one,
// synthesised with Web Audio so no sound files exist. A webview may keep
// audio locked until the user interacts; the incoming ring reports that.

import type { RingtonePrefs, TonePort } from "./calls";
import { PAGE_TIMERS, type TimerApi, type TimerHandle } from "../shared/timers";

interface Tone {
  frequency: number;
  offsetS: number;
  durationS: number;
  peakGain: number;
}

export const INCOMING_PATTERN: readonly Tone[] = [
  { frequency: 523.25, offsetS: 0, durationS: 0.28, peakGain: 0.06 },
  { frequency: 659.25, offsetS: 0.16, durationS: 0.36, peakGain: 0.055 },
];
export const RINGBACK_PATTERN: readonly Tone[] = [{ frequency: 440, offsetS: 0, durationS: 0.35, peakGain: 0.03 }];
export const INCOMING_REPEAT_MS = 2_800;
export const RINGBACK_REPEAT_MS = 3_000;

const SILENT_GAIN = 0.0001;
const ATTACK_S = 0.04;
const RELEASE_TAIL_S = 0.05;

/** The part of an audio context the player uses. */
export interface AudioContextLike {
  readonly state: string;
  readonly currentTime: number;
  readonly destination: AudioNode;
  resume(): Promise<void>;
  close(): Promise<void>;
  createOscillator(): OscillatorNode;
  createGain(): GainNode;
}

export interface TonePlayerDeps {
  /** Null: the page has no audio interface. */
  createAudioContext?: (() => AudioContextLike) | null;
  timers?: Pick<TimerApi, "setInterval" | "clearInterval">;
}

function pageAudioContextFactory(): (() => AudioContextLike) | null {
  const Ctor = (globalThis as { AudioContext?: new () => AudioContextLike }).AudioContext;
  return typeof Ctor === "function" ? () => new Ctor() : null;
}

export class TonePlayer implements TonePort {
  private context: AudioContextLike | null = null;
  private timer: TimerHandle | null = null;
  private readonly oscillators = new Set<OscillatorNode>();
  /** Bumped by `stop`, so a resume that completes late does not sound an ended ring. */
  private run = 0;
  private readonly createAudioContext: (() => AudioContextLike) | null;
  private readonly timers: Pick<TimerApi, "setInterval" | "clearInterval">;

  constructor(deps: TonePlayerDeps = {}) {
    this.createAudioContext =
      deps.createAudioContext === undefined ? pageAudioContextFactory() : deps.createAudioContext;
    this.timers = deps.timers ?? PAGE_TIMERS;
  }

  startIncoming(prefs: RingtonePrefs, onBlocked?: (blocked: boolean) => void): void {
    this.stop();
    if (prefs.ringtoneMuted || prefs.dnd) {
      onBlocked?.(false);
      return;
    }
    const context = this.audioContext();
    if (!context) return;
    this.repeat(context, INCOMING_PATTERN, INCOMING_REPEAT_MS);
    const run = this.run;
    void this.resume(context).then((running) => {
      if (run !== this.run) return;
      onBlocked?.(!running);
      if (running) this.playPattern(context, INCOMING_PATTERN);
    });
  }

  startRingback(prefs: RingtonePrefs): void {
    this.stop();
    if (prefs.dnd) return;
    const context = this.audioContext();
    if (!context) return;
    this.repeat(context, RINGBACK_PATTERN, RINGBACK_REPEAT_MS);
    const run = this.run;
    void this.resume(context).then((running) => {
      if (run === this.run && running) this.playPattern(context, RINGBACK_PATTERN);
    });
  }

  async unlockAndResume(): Promise<boolean> {
    const context = this.audioContext();
    return context ? this.resume(context) : false;
  }

  stop(): void {
    this.run += 1;
    if (this.timer !== null) {
      this.timers.clearInterval(this.timer);
      this.timer = null;
    }
    for (const oscillator of this.oscillators) {
      try {
        oscillator.stop();
        oscillator.disconnect();
      } catch {
        // Already stopped.
      }
    }
    this.oscillators.clear();
  }

  dispose(): void {
    this.stop();
    const context = this.context;
    this.context = null;
    context?.close().catch(() => undefined);
  }

  /** The one context for all tones; one the page closed cannot sound again, so it is replaced. */
  private audioContext(): AudioContextLike | null {
    if (this.context && this.context.state !== "closed") return this.context;
    this.context = null;
    if (!this.createAudioContext) return null;
    try {
      this.context = this.createAudioContext();
    } catch {
      return null;
    }
    return this.context;
  }

  /** Whether the context runs after asking it to; a refused request counts as not running. */
  private async resume(context: AudioContextLike): Promise<boolean> {
    if (context.state === "suspended") {
      try {
        await context.resume();
      } catch {
        return false;
      }
    }
    return context.state === "running";
  }

  private repeat(context: AudioContextLike, pattern: readonly Tone[], everyMs: number): void {
    this.timer = this.timers.setInterval(() => {
      if (context.state === "running") this.playPattern(context, pattern);
    }, everyMs);
  }

  private playPattern(context: AudioContextLike, pattern: readonly Tone[]): void {
    try {
      for (const tone of pattern) this.playTone(context, tone);
    } catch {
      // A tone that cannot sound leaves the ring silent, not broken.
    }
  }

  private playTone(context: AudioContextLike, tone: Tone): void {
    const t0 = context.currentTime + tone.offsetS;
    const oscillator = context.createOscillator();
    const gain = context.createGain();
    oscillator.type = "sine";
    oscillator.frequency.setValueAtTime(tone.frequency, t0);
    gain.gain.setValueAtTime(SILENT_GAIN, t0);
    gain.gain.exponentialRampToValueAtTime(tone.peakGain, t0 + ATTACK_S);
    gain.gain.exponentialRampToValueAtTime(SILENT_GAIN, t0 + tone.durationS);
    oscillator.connect(gain);
    gain.connect(context.destination);
    oscillator.start(t0);
    oscillator.stop(t0 + tone.durationS + RELEASE_TAIL_S);
    this.oscillators.add(oscillator);
    oscillator.onended = () => {
      this.oscillators.delete(oscillator);
      oscillator.disconnect();
      gain.disconnect();
    };
  }
}
