import { formatBytes, transferProgress } from "./fileTransferFormat";

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [1_023, "1023 B"],
    [1_024, "1.0 KB"],
    [1_536, "1.5 KB"],
    [1_048_575, "1024.0 KB"],
    [1_048_576, "1.0 MB"],
    [67_108_864, "64.0 MB"],
    [1_073_741_824, "1.00 GB"],
    [1_610_612_736, "1.50 GB"],
    [4_294_967_296, "4.00 GB"],
  ])("%d bytes read %s", (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });
});

describe("transferProgress", () => {
  it.each([
    ["an empty file", 0, 0, 0],
    ["a half rounded up", 200, 1, 1],
    ["just under a half", 1_000, 4, 0],
    ["forty per cent", 100, 40, 40],
    ["more than announced", 10, 25, 100],
  ])("%s", (_name, totalBytes, transferredBytes, percent) => {
    expect(transferProgress({ totalBytes, transferredBytes })).toBe(percent);
  });
});
