// Screen-video encoder presets and the once-a-second link measurement that
// drives the automatic bitrate. Pure functions; the quality loop owns the state.

export type QualityPresetName = "auto" | "best" | "balanced" | "low_bandwidth";

export const QUALITY_PRESET_NAMES: readonly QualityPresetName[] = Object.freeze([
  "auto",
  "best",
  "balanced",
  "low_bandwidth",
]);

export const QUALITY_PRESET_LABELS: Readonly<Record<QualityPresetName, string>> = Object.freeze({
  auto: "Auto",
  best: "Best",
  balanced: "Balanced",
  low_bandwidth: "Low BW",
});

export function isQualityPresetName(value: unknown): value is QualityPresetName {
  return typeof value === "string" && (QUALITY_PRESET_NAMES as readonly string[]).includes(value);
}

export const STATS_INTERVAL_MS = 1_000;
export const INITIAL_AUTO_BITRATE = 2_000_000;
const AUTO_BITRATE_FLOOR = 600_000;
const AUTO_BITRATE_CEILING = 3_500_000;
/** Smaller moves are noise; reconfiguring the encoder for them costs more than it gains. */
const AUTO_BITRATE_MIN_CHANGE = 150_000;
const CONGESTED_RTT_MS = 250;
const CONGESTED_LOSS_PCT = 5;
const HEALTHY_RTT_MS = 100;
const HEALTHY_LOSS_PCT = 1;

export interface VideoEncodingLimits {
  readonly maxBitrate: number;
  readonly maxFramerate: number;
  readonly scaleResolutionDownBy: number;
}

export interface WebcamEncodingLimits {
  readonly maxBitrate: number;
  readonly maxFramerate: number;
}

/** Webcam frames are scaled against this height before they are sent. */
export const WEBCAM_BASE_HEIGHT = 360;

/** Keeps the sent webcam picture near the base height, never upscaling. */
export function webcamScaleFactor(trackHeight: number | undefined | null): number {
  const height = typeof trackHeight === "number" && trackHeight > 0 ? trackHeight : WEBCAM_BASE_HEIGHT;
  return Math.max(1, height / WEBCAM_BASE_HEIGHT);
}

export const WEBCAM_DEFAULT_LIMITS: WebcamEncodingLimits = Object.freeze({ maxBitrate: 500_000, maxFramerate: 24 });
const WEBCAM_CONGESTED_LIMITS: WebcamEncodingLimits = Object.freeze({ maxBitrate: 200_000, maxFramerate: 15 });

const FIXED_PRESETS: Readonly<Record<Exclude<QualityPresetName, "auto">, VideoEncodingLimits>> = Object.freeze({
  best: { maxBitrate: 4_000_000, maxFramerate: 60, scaleResolutionDownBy: 1 },
  balanced: { maxBitrate: 2_000_000, maxFramerate: 30, scaleResolutionDownBy: 1 },
  low_bandwidth: { maxBitrate: 700_000, maxFramerate: 15, scaleResolutionDownBy: 1.5 },
});

export function presetLimits(preset: QualityPresetName, autoBitrate: number): VideoEncodingLimits {
  if (preset === "auto") return { maxBitrate: autoBitrate, maxFramerate: 30, scaleResolutionDownBy: 1 };
  return FIXED_PRESETS[preset];
}

/** Nearest integer, halves up. */
export function roundHalfUp(value: number): number {
  return Math.floor(value + 0.5);
}

/** What one statistics report yields before it is compared with the last one. */
export interface StatsSample {
  readonly fps: number;
  readonly rttMs: number | null;
  readonly packetsLost: number;
  readonly packetsTotal: number;
}

interface StatsReportLike {
  forEach(visit: (entry: unknown) => void): void;
}

function numberMember(entry: Record<string, unknown>, name: string): number | null {
  const value = entry[name];
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

export function statsSampleFrom(report: StatsReportLike): StatsSample {
  let fps = 0;
  let rttMs: number | null = null;
  let packetsLost = 0;
  let packetsTotal = 0;
  report.forEach((raw) => {
    if (typeof raw !== "object" || raw === null) return;
    const entry = raw as Record<string, unknown>;
    if ((entry.type === "inbound-rtp" || entry.type === "outbound-rtp") && entry.kind === "video") {
      const frames = numberMember(entry, "framesPerSecond");
      if (frames !== null) fps = roundHalfUp(frames);
      const lost = numberMember(entry, "packetsLost");
      if (lost !== null) packetsLost += Math.max(0, lost);
      const received = numberMember(entry, "packetsReceived");
      if (received !== null) packetsTotal += received;
      const sent = numberMember(entry, "packetsSent");
      if (sent !== null) packetsTotal += sent;
    } else if (entry.type === "candidate-pair" && entry.state === "succeeded") {
      const seconds = numberMember(entry, "currentRoundTripTime");
      if (seconds !== null) rttMs = roundHalfUp(seconds * 1000);
    }
  });
  return { fps, rttMs, packetsLost, packetsTotal };
}

/** Loss over the last interval in percent with one decimal; null when no packets moved. */
export function intervalLossPercent(
  packetsLost: number,
  packetsTotal: number,
  prevPacketsLost: number,
  prevPacketsTotal: number,
): number | null {
  const deltaTotal = packetsTotal - prevPacketsTotal;
  const deltaLost = packetsLost - prevPacketsLost;
  if (deltaTotal <= 0 || deltaLost < 0) return null;
  return roundHalfUp((deltaLost / deltaTotal) * 1000) / 10;
}

export type LinkVerdict = "congested" | "healthy" | "steady";

export function linkVerdict(rttMs: number | null, lossPct: number | null): LinkVerdict {
  if ((rttMs !== null && rttMs > CONGESTED_RTT_MS) || (lossPct !== null && lossPct > CONGESTED_LOSS_PCT)) {
    return "congested";
  }
  if ((rttMs === null || rttMs < HEALTHY_RTT_MS) && (lossPct === null || lossPct < HEALTHY_LOSS_PCT)) {
    return "healthy";
  }
  return "steady";
}

/** The encoder limits of an automatic bitrate: fewer frames and pixels as it falls. */
export function autoBitrateLimits(bitrate: number): VideoEncodingLimits {
  return {
    maxBitrate: bitrate,
    maxFramerate: bitrate < 1_000_000 ? 20 : 30,
    scaleResolutionDownBy: bitrate < 800_000 ? 1.5 : 1,
  };
}

/** The next automatic bitrate, or null when the move would be too small to act on. */
export function nextAutoBitrate(lastBitrate: number, verdict: LinkVerdict): number | null {
  let candidate = lastBitrate;
  if (verdict === "congested") candidate = Math.max(AUTO_BITRATE_FLOOR, roundHalfUp(lastBitrate * 0.7));
  else if (verdict === "healthy") candidate = Math.min(AUTO_BITRATE_CEILING, roundHalfUp(lastBitrate * 1.15));
  return Math.abs(candidate - lastBitrate) > AUTO_BITRATE_MIN_CHANGE ? candidate : null;
}

export function webcamLimitsFor(verdict: LinkVerdict): WebcamEncodingLimits | null {
  if (verdict === "congested") return WEBCAM_CONGESTED_LIMITS;
  if (verdict === "healthy") return WEBCAM_DEFAULT_LIMITS;
  return null;
}
