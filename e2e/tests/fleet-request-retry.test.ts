// Journey: a viewer asks for a session just as its signaling server goes.
// Two servers on one Redis behind HAProxy (server/deploy/haproxy.cfg); the
// viewer's page is on one, the host's on the other. The viewer's server is
// frozen when the viewer presses "Connect", so the request lies unread in
// that server's socket, and is then killed: no server ever reads it. The
// viewer's page comes back through the proxy to the other server under a new
// Desk ID and makes the request again from there; the host's dialog names the
// new Desk ID, the host accepts and the picture plays.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  answerIncoming,
  grouped,
  incomingDialog,
  readDeskId,
  requestSession,
  sessionScreen,
  waitForRemoteVideo,
  waitUntil,
  startProxiedFleet,
  type ProxiedFleet,
} from "../harness/index.mjs";

let fleet: ProxiedFleet;

beforeAll(async () => {
  fleet = await startProxiedFleet({ redisTtlSeconds: 2, hostOn: "b" });
});

afterAll(async () => {
  await fleet?.stop();
});

describe("a request whose server goes before reading it", () => {
  it("is made again from the viewer's new Desk ID and reaches the host", async () => {
    const { servers, host, viewer, hostId, viewerId, serverOf } = fleet;
    expect(serverOf(viewerId)).toBe(0);
    expect(serverOf(hostId)).toBe(1);

    const gone = servers[0].child;
    gone.proc.kill("SIGSTOP");
    await requestSession(viewer.page, hostId);
    const button = viewer.page.getByRole("button", { name: "Requesting..." });
    await button.waitFor({ timeout: 5000 });
    // Frozen, the server cannot have read it; killed, it never will.
    await new Promise((resolve) => setTimeout(resolve, 300));
    gone.proc.kill("SIGKILL");
    await gone.exited;
    expect(gone.output()).not.toMatch(new RegExp(`request session=\\w+ viewer=${viewerId} `));

    // The page keeps waiting while it comes back, on the other server.
    await expect(button.isVisible()).resolves.toBe(true);
    const newViewerId = await waitUntil(
      () => readDeskId(viewer.page, 1000).catch(() => ""),
      (id) => id !== "" && id !== viewerId,
      { timeoutMs: 20_000, what: "the viewer's page to register again under a new Desk ID" },
    );
    expect(serverOf(newViewerId)).toBe(1);

    const dialog = incomingDialog(host.page);
    await dialog.getByText("Incoming Connection Request").waitFor({ timeout: 15_000 });
    const asked = await dialog.innerText();
    expect(asked).toContain(grouped(newViewerId));
    expect(asked).not.toContain(grouped(viewerId));
    await answerIncoming(host.page, "accept");
    for (const desk of [viewer, host]) await sessionScreen(desk.page).waitFor({ timeout: 20_000 });
    const video = await waitForRemoteVideo(viewer.page, 30_000);
    expect(video!.videoWidth).toBeGreaterThan(0);
  });
});
