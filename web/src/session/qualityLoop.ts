// The session's encoder limits and statistics: the quality preset, the
// once-a-second measurement that reports the link and, on the host in "auto",
// steers the screen's bitrate and the webcam's limits from it.

import { PAGE_TIMERS, type TimerApi, type TimerHandle } from "../shared/timers";
import type { PeerConnectionStateName, SessionRole, SessionStats } from "../shared/types";
import {
  autoBitrateLimits,
  INITIAL_AUTO_BITRATE,
  intervalLossPercent,
  linkVerdict,
  nextAutoBitrate,
  presetLimits,
  STATS_INTERVAL_MS,
  statsSampleFrom,
  WEBCAM_DEFAULT_LIMITS,
  webcamLimitsFor,
  webcamScaleFactor,
  type QualityPresetName,
  type VideoEncodingLimits,
  type WebcamEncodingLimits,
} from "./quality";

export interface QualityLoopDeps {
  readonly role: SessionRole;
  getStats(): Promise<RTCStatsReport>;
  connectionState(): PeerConnectionStateName;
  /** The sender of the shared screen, once there is one. */
  screenSender(): RTCRtpSender | null;
  webcamSender(): RTCRtpSender | null;
  /** The local webcam track while one is open. */
  webcamTrack(): MediaStreamTrack | null;
  onStats(stats: SessionStats): void;
  readonly timers?: Pick<TimerApi, "setInterval" | "clearInterval">;
}

/** Sets the first encoding of a sender; a refusal leaves the previous limits in force. */
async function applyEncoding(
  sender: RTCRtpSender | null,
  encoding: RTCRtpEncodingParameters,
  degradationPreference: RTCDegradationPreference,
): Promise<void> {
  if (!sender) return;
  try {
    const parameters = sender.getParameters();
    if (!parameters.encodings || parameters.encodings.length === 0) parameters.encodings = [{}];
    parameters.encodings[0] = { ...parameters.encodings[0], ...encoding };
    parameters.degradationPreference = degradationPreference;
    await sender.setParameters(parameters);
  } catch {
    // The previous limits stay in force.
  }
}

export class QualityLoop {
  private preset: QualityPresetName = "auto";
  private autoBitrate = INITIAL_AUTO_BITRATE;
  private prevPacketsLost = 0;
  private prevPacketsTotal = 0;
  private timer: TimerHandle | null = null;
  private stopped = false;
  private readonly timers: Pick<TimerApi, "setInterval" | "clearInterval">;

  constructor(private readonly deps: QualityLoopDeps) {
    this.timers = deps.timers ?? PAGE_TIMERS;
  }

  get qualityPreset(): QualityPresetName {
    return this.preset;
  }

  /** The bitrate "auto" last settled on. */
  get lastAutoBitrate(): number {
    return this.autoBitrate;
  }

  start(): void {
    if (this.timer !== null || this.stopped) return;
    this.timer = this.timers.setInterval(() => {
      void this.collectStats();
    }, STATS_INTERVAL_MS);
  }

  stop(): void {
    this.stopped = true;
    if (this.timer !== null) this.timers.clearInterval(this.timer);
    this.timer = null;
  }

  setPreset(preset: QualityPresetName): void {
    this.preset = preset;
  }

  /** Puts the preset's limits on the screen sender (the current preset when none is named). */
  async applyQualityPreset(preset: QualityPresetName = this.preset): Promise<void> {
    if (!this.deps.screenSender()) return;
    await this.applyScreenEncoding(presetLimits(preset, this.autoBitrate));
  }

  applyScreenEncoding(limits: VideoEncodingLimits): Promise<void> {
    return applyEncoding(
      this.deps.screenSender(),
      {
        maxBitrate: limits.maxBitrate,
        maxFramerate: limits.maxFramerate,
        scaleResolutionDownBy: limits.scaleResolutionDownBy,
        priority: "high",
      },
      "maintain-resolution",
    );
  }

  applyWebcamEncoding(limits: WebcamEncodingLimits = WEBCAM_DEFAULT_LIMITS): Promise<void> {
    const height = this.deps.webcamTrack()?.getSettings().height;
    return applyEncoding(
      this.deps.webcamSender(),
      {
        maxBitrate: limits.maxBitrate,
        maxFramerate: limits.maxFramerate,
        scaleResolutionDownBy: webcamScaleFactor(height),
        priority: "low",
      },
      "maintain-framerate",
    );
  }

  private async collectStats(): Promise<void> {
    if (this.stopped) return;
    try {
      const report = await this.deps.getStats();
      if (this.stopped) return;
      const sample = statsSampleFrom(report);
      const lossPct = intervalLossPercent(
        sample.packetsLost,
        sample.packetsTotal,
        this.prevPacketsLost,
        this.prevPacketsTotal,
      );
      this.prevPacketsLost = sample.packetsLost;
      this.prevPacketsTotal = sample.packetsTotal;
      if (this.deps.role === "host" && this.preset === "auto" && this.deps.screenSender()) {
        await this.adaptAutoBitrate(sample.rttMs, lossPct);
        if (this.stopped) return;
      }
      this.deps.onStats({
        fps: sample.fps,
        rttMs: sample.rttMs,
        packetLossPct: lossPct,
        connectionState: this.deps.connectionState(),
      });
    } catch {
      // This tick is lost; the next one runs normally.
    }
  }

  private async adaptAutoBitrate(rttMs: number | null, lossPct: number | null): Promise<void> {
    const verdict = linkVerdict(rttMs, lossPct);
    const webcamLimits = webcamLimitsFor(verdict);
    const next = nextAutoBitrate(this.autoBitrate, verdict);
    if (next !== null) {
      this.autoBitrate = next;
      await this.applyScreenEncoding(autoBitrateLimits(next));
    }
    const webcam = this.deps.webcamTrack();
    if (webcamLimits && webcam !== null && webcam.readyState === "live") {
      await this.applyWebcamEncoding(webcamLimits);
    }
  }
}
