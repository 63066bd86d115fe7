import { createHash } from "node:crypto";
import { BlobGatherer, IncrementalDigest, pageSha256Hasher, type Sha256Hasher } from "./fileTransferStream";

const sha256Of = (bytes: Uint8Array) => createHash("sha256").update(bytes).digest("hex");

describe("BlobGatherer", () => {
  it.each([
    ["below one part", [3, 4], 10, 2],
    ["exactly one part", [5, 5], 10, 2],
    ["across several parts", [7, 7, 7, 2], 10, 2],
    ["across several groups and a part left over", [6, 6, 6, 6, 6, 6, 6, 3], 5, 2],
    ["a group of one part", [5, 5, 1], 5, 1],
  ])("keeps every byte in order %s", async (_name, sizes, partBytes, groupParts) => {
    const gatherer = new BlobGatherer(partBytes, groupParts);
    const chunks = sizes.map((size, n) => new Uint8Array(size).fill(n + 1));
    for (const chunk of chunks) gatherer.append(chunk);
    const whole = new Uint8Array(await gatherer.finish().arrayBuffer());
    expect(Array.from(whole)).toEqual(chunks.flatMap((chunk) => Array.from(chunk)));
  });
});

describe("IncrementalDigest", () => {
  it("takes bytes before its hasher is ready and digests them in order", async () => {
    const hasher = await pageSha256Hasher();
    let ready: (hasher: Sha256Hasher | null) => void = () => {};
    const digest = new IncrementalDigest(() => new Promise((resolve) => (ready = resolve)));
    digest.update(new Uint8Array([1, 2]));
    digest.update(new Uint8Array([3]));
    await new Promise((resolve) => setTimeout(resolve, 10));
    ready(hasher);
    digest.update(new Uint8Array([4]));
    expect(await digest.digestHex()).toBe(sha256Of(new Uint8Array([1, 2, 3, 4])));
  });

  it.each([
    ["no hasher", async () => null],
    ["a hasher that cannot be made", async () => Promise.reject(new Error("no WebAssembly"))],
    [
      "a hasher that fails",
      async () => ({
        update: () => {
          throw new Error("out of memory");
        },
        digestHex: () => "0".repeat(64),
      }),
    ],
  ])("gives a null digest with %s", async (_name, create) => {
    const digest = new IncrementalDigest(create);
    await new Promise((resolve) => setTimeout(resolve, 0));
    digest.update(new Uint8Array([1]));
    expect(await digest.digestHex()).toBeNull();
  });
});
