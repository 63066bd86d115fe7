import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { createWorld, openFilesDrawer, sendFileThroughDrawer, startSession, waitForRemoteVideo, writeTestFile, sleep } from "../../e2e/harness/index.mjs";
const world = await createWorld();
const { host, viewer } = world;
await startSession(world, { choices: { control: true, fileTransfer: true } });
await waitForRemoteVideo(viewer.page);
await openFilesDrawer(viewer.page); await openFilesDrawer(host.page);
const dir = fs.mkdtempSync(path.join(os.tmpdir(), "mirrant-prof-"));
const file = path.join(dir, "p.bin"); writeTestFile(file, 256 << 20);
const cdps = { host: await host.page.context().newCDPSession(host.page), viewer: await viewer.page.context().newCDPSession(viewer.page) };
for (const c of Object.values(cdps)) { await c.send("Profiler.enable"); await c.send("Profiler.setSamplingInterval", { interval: 200 }); }
const dl = viewer.page.waitForEvent("download", { timeout: 300000 });
await sendFileThroughDrawer(host.page, file);
await sleep(1000);
for (const c of Object.values(cdps)) await c.send("Profiler.start");
await sleep(4000);
for (const [name, c] of Object.entries(cdps)) {
  const { profile } = await c.send("Profiler.stop");
  const self = new Map(); const byId = new Map(profile.nodes.map(n => [n.id, n]));
  const counts = new Map(); for (const s of profile.samples) counts.set(s, (counts.get(s) ?? 0) + 1);
  let total = 0;
  for (const [id, n] of counts) { const node = byId.get(id); const key = `${node.callFrame.functionName || "(anon)"} ${node.callFrame.url.split("/").pop()}:${node.callFrame.lineNumber}`; self.set(key, (self.get(key) ?? 0) + n); total += n; }
  console.log(`== ${name} (${total} samples)`);
  for (const [k, v] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 18)) console.log(`${(100 * v / total).toFixed(1)}% ${k}`);
}
await dl; await world.stop(); fs.rmSync(dir, { recursive: true, force: true });
