import { describe, expect, it } from "vitest";
import { remoteTrackDestination, type ArrivingTrack, type RoutingKnowledge } from "./trackRouting";

const screen = { mid: "0" };
const content = { mid: "1" };
const mic = { mid: "2" };
const webcam = { mid: "3" };
const other = { mid: "7" };

function knowledge(
  role: "host" | "viewer",
  extra: Partial<Record<"voiceMids" | "voiceIds" | "webcamMids" | "webcamIds", string[]>> = {},
): RoutingKnowledge {
  return {
    role,
    screenSlot: role === "viewer" ? screen : null,
    voice: { slot: role === "viewer" ? mic : null, mids: new Set(extra.voiceMids), trackIds: new Set(extra.voiceIds) },
    webcam: {
      slot: role === "viewer" ? webcam : null,
      mids: new Set(extra.webcamMids),
      trackIds: new Set(extra.webcamIds),
    },
  };
}

function track(
  kind: "audio" | "video",
  transceiver: { mid: string } | null,
  options: { id?: string; streamId?: string; mid?: string | null } = {},
): ArrivingTrack {
  return {
    id: options.id ?? "t",
    kind,
    transceiver,
    mid: options.mid ?? transceiver?.mid ?? null,
    streamId: options.streamId ?? "",
  };
}

describe("remoteTrackDestination", () => {
  it.each([
    ["viewer: screen video", "screen", track("video", screen), knowledge("viewer")],
    ["viewer: content audio", "screen", track("audio", content), knowledge("viewer")],
    ["viewer: mic slot", "voice", track("audio", mic), knowledge("viewer")],
    ["viewer: same mid as the mic slot", "voice", track("audio", other, { mid: "2" }), knowledge("viewer")],
    ["viewer: webcam slot", "webcam_when_unmuted", track("video", webcam), knowledge("viewer")],
    ["viewer: video on another slot", "webcam", track("video", other), knowledge("viewer")],
    ["viewer: audio on another slot", "screen", track("audio", other), knowledge("viewer")],
    ["viewer: announced voice mid", "voice", track("audio", other), knowledge("viewer", { voiceMids: ["7"] })],
    [
      "viewer: announced voice id",
      "voice",
      track("audio", other, { id: "x" }),
      knowledge("viewer", { voiceIds: ["x"] }),
    ],
    [
      "viewer: announced webcam mid",
      "webcam_when_unmuted",
      track("video", other),
      knowledge("viewer", { webcamMids: ["7"] }),
    ],
    [
      "viewer: voice mids do not claim video",
      "screen",
      track("video", screen),
      knowledge("viewer", { voiceMids: ["0"] }),
    ],
    ["viewer: labelled mic stream", "voice", track("audio", other, { streamId: "mirrant-mic-9" }), knowledge("viewer")],
    [
      "viewer: labelled webcam stream",
      "webcam_when_unmuted",
      track("video", other, { streamId: "mirrant-webcam-9" }),
      knowledge("viewer"),
    ],
    ["host before binding: audio", "voice", track("audio", mic), knowledge("host")],
    ["host before binding: video", "none", track("video", webcam), knowledge("host")],
    ["host: bound webcam mid", "webcam_when_unmuted", track("video", webcam), knowledge("host", { webcamMids: ["3"] })],
  ] as const)("%s → %s", (_label, destination, arriving, known) => {
    expect(remoteTrackDestination(arriving, known)).toBe(destination);
  });
});
