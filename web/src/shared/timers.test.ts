import { describe, expect, it } from "vitest";
import { unclampedTimeouts } from "./timers";

const settle = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

describe("unclamped timeouts", () => {
  it.each([
    ["fires once its time has passed", null, ["a"]],
    ["does not fire when cleared before its message task ran", 0, []],
    ["does not fire when cleared after its timer was set", 2, []],
  ])("%s", async (_name, clearAfterMs, expected) => {
    const timers = unclampedTimeouts();
    const fired: string[] = [];
    const handle = timers.setTimeout(() => fired.push("a"), 10);
    if (clearAfterMs === 0) timers.clearTimeout(handle);
    else if (clearAfterMs !== null) {
      await settle(clearAfterMs);
      timers.clearTimeout(handle);
    }
    await settle(30);
    expect(fired).toEqual(expected);
  });

  it("keeps several pending timeouts apart", async () => {
    const timers = unclampedTimeouts();
    const fired: number[] = [];
    timers.setTimeout(() => fired.push(2), 12);
    const dropped = timers.setTimeout(() => fired.push(0), 1);
    timers.setTimeout(() => fired.push(1), 4);
    timers.clearTimeout(dropped);
    await settle(40);
    expect(fired).toEqual([1, 2]);
  });
});
