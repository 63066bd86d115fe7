import { runtimeLabel } from "./runtime";

describe("runtimeLabel", () => {
  it.each([
    ["browser", "Browser Viewer"],
    ["native", "Native Desktop (Mirrant Shell)"],
  ] as const)("the %s runtime reads %s", (runtime, label) => {
    expect(runtimeLabel(runtime)).toBe(label);
  });
});
