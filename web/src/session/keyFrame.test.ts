import { describe, expect, it } from "vitest";
import { sendKeyFrame } from "./keyFrame";
import { FakeSender } from "./testing/fakeWebRtc";

function senderWith(encodings: RTCRtpEncodingParameters[], failures: boolean[] = []) {
  const sender = new FakeSender();
  sender.parameters = { encodings, transactionId: "t1" } as RTCRtpSendParameters;
  const seen: boolean[][] = [];
  sender.setParameters.mockImplementation(async (parameters: RTCRtpSendParameters) => {
    if (failures.shift()) throw new Error("InvalidModificationError");
    seen.push(parameters.encodings.map((encoding) => encoding.active !== false));
    sender.parameters = structuredClone(parameters);
  });
  return { sender, seen, rtc: sender as unknown as RTCRtpSender };
}

const on = (encodings: RTCRtpSendParameters["encodings"]) => encodings.map((encoding) => encoding.active !== false);

describe("sendKeyFrame", () => {
  it.each([
    ["one encoding", [{ active: true, maxBitrate: 2_000_000 }], [[false], [true]]],
    [
      "an encoding left off stays off",
      [{ active: true }, { active: false }],
      [
        [false, false],
        [true, false],
      ],
    ],
  ])("switches %s off and on again, keeping the rest of the parameters", async (_name, encodings, expected) => {
    const { rtc, seen, sender } = senderWith(encodings);
    await expect(sendKeyFrame(rtc)).resolves.toBe(true);
    expect(seen).toEqual(expected);
    expect(sender.parameters.encodings[0]).toMatchObject(encodings[0]);
  });

  it("does nothing to a sender with nothing on", async () => {
    const { rtc, sender } = senderWith([{ active: false }]);
    await expect(sendKeyFrame(rtc)).resolves.toBe(false);
    expect(sender.setParameters).not.toHaveBeenCalled();
  });

  it("leaves the encodings on when they cannot be switched off", async () => {
    const { rtc, sender } = senderWith([{ active: true }], [true]);
    await expect(sendKeyFrame(rtc)).resolves.toBe(false);
    expect(on(sender.parameters.encodings)).toEqual([true]);
  });

  it("switches them on again after a change that crossed ours, reading the parameters afresh", async () => {
    const { rtc, sender } = senderWith([{ active: true }], [false, true, true]);
    await expect(sendKeyFrame(rtc)).resolves.toBe(true);
    expect(sender.setParameters).toHaveBeenCalledTimes(4);
    expect(on(sender.parameters.encodings)).toEqual([true]);
  });
});
