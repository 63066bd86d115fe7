import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { connectedHost, connectedViewer, quietConsole } from "./testing/fakeWebRtc";

beforeEach(quietConsole);
afterEach(() => {
  vi.restoreAllMocks();
});

type Drainable = { bufferedAmount: number; bufferedAmountLowThreshold?: number; onbufferedamountlow?: () => void };

describe("files channel drain", () => {
  it("answers at once when the channel already holds little, and false when it is not open", async () => {
    const { session, files } = await connectedViewer();
    await expect(session.whenFilesBufferLow(100)).resolves.toBe(true);
    files.close();
    await expect(session.whenFilesBufferLow(100)).resolves.toBe(false);
    session.close();
  });

  it("wakes a waiter on bufferedamountlow only once the amount is at its mark", async () => {
    const { session, files } = await connectedViewer();
    const channel = files as unknown as Drainable;
    channel.bufferedAmount = 1_000;
    let woken: boolean | null = null;
    void session.whenFilesBufferLow(200).then((low) => (woken = low));
    expect(channel.bufferedAmountLowThreshold).toBe(200);
    channel.bufferedAmount = 500;
    channel.onbufferedamountlow?.();
    await Promise.resolve();
    expect(woken).toBeNull();
    channel.bufferedAmount = 200;
    channel.onbufferedamountlow?.();
    await vi.waitFor(() => expect(woken).toBe(true));
    session.close();
  });

  it.each([
    ["the channel closes", (h: Awaited<ReturnType<typeof connectedViewer>>) => h.files.close()],
    ["the session closes", (h: Awaited<ReturnType<typeof connectedViewer>>) => h.session.close()],
  ])("releases waiters with false when %s", async (_name, end) => {
    const harness = await connectedViewer();
    (harness.files as unknown as Drainable).bufferedAmount = 1_000;
    const waiting = harness.session.whenFilesBufferLow(200);
    end(harness);
    await expect(waiting).resolves.toBe(false);
    harness.session.close();
  });
});

describe("pacing probes on the control channel", () => {
  it("answers a probe with its echo at once and hands neither to the application", async () => {
    const { session, control, callbacks } = await connectedViewer();
    control.receive(JSON.stringify({ type: "probe", probe_id: 41 }));
    control.receive(JSON.stringify({ type: "probe_echo", probe_id: 999 }));
    expect(control.messages()).toEqual([{ type: "probe_echo", probe_id: 41 }]);
    expect(callbacks.onControlMessage).not.toHaveBeenCalled();
    expect(callbacks.onCallSignal).not.toHaveBeenCalled();
    session.close();
  });

  it("probes on control while files are sent and holds the files to a pace", async () => {
    const { session, control } = await connectedViewer();
    expect(session.reserveFilesSend(16_384)).toBe(0);
    expect(control.messages()).toEqual([{ type: "probe", probe_id: 1 }]);
    let waited = 0;
    for (let i = 0; i < 64 && waited === 0; i += 1) waited = session.reserveFilesSend(16_384);
    expect(waited).toBeGreaterThan(0);
    session.close();
  });

  it.each([
    [
      "the viewer sends",
      async () => {
        const harness = await connectedViewer();
        return { ...harness, input: () => harness.session.sendInputEvent({ kind: "mouse_move", x: 0.5, y: 0.5 }) };
      },
    ],
    [
      "the host receives",
      async () => {
        const harness = await connectedHost();
        return {
          ...harness,
          input: () => harness.control.receive(JSON.stringify({ type: "input", kind: "mouse_move", x: 0.5, y: 0.5 })),
        };
      },
    ],
  ])("once the peer echoes, holds the files to a pace only while input is what %s", async (_, connect) => {
    const { session, control, input } = await connect();
    const waitsOf = (count: number) => Array.from({ length: count }, () => session.reserveFilesSend(16_384));
    waitsOf(1);
    control.receive(JSON.stringify({ type: "probe_echo", probe_id: 1 }));
    expect(waitsOf(64).every((ms) => ms === 0)).toBe(true);
    input();
    expect(waitsOf(64).some((ms) => ms > 0)).toBe(true);
    session.close();
  });
});
