import { runtimeLabel } from "./runtime";

describe("runtimeLabel", () => {
  it.each([
    [false, "Browser Viewer"],
    [true, "Native Desktop (Mirrant Shell)"],
  ])("with a native bridge %s reads %s", (native, label) => {
    expect(runtimeLabel(native)).toBe(label);
  });
});
