// Journey: the viewer's session screen fails while it renders. The failure
// stays inside the session screen — the header remains and a card says what
// happened while the session itself goes on — and "Recover View" ends the
// session: the viewer is home again and the host is told the viewer left.
//
// No user action makes the screen fail, so the test hands the screen a value
// that throws when read: the connection statistics the toolbar shows, put
// into the page's controller and announced as a change.
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  createWorld,
  ensureArtifactsDir,
  expectNotice,
  exposeController,
  homeScreen,
  peerConnectionState,
  sessionScreen,
  startSession,
  waitForRemoteVideo,
  type World,
} from "../harness/index.mjs";

const FAILURE = "e2e: the statistics could not be read";

let world: World;

beforeAll(async () => {
  world = await createWorld();
});

afterAll(async () => {
  await world?.saveLogs("session-error-card");
  await world?.stop();
});

describe("session error card", () => {
  it("catches a failing session screen, and Recover View ends the session", async () => {
    const { host, viewer } = world;
    await startSession(world, { choices: { control: true } });
    await waitForRemoteVideo(viewer.page);

    await exposeController(viewer.page);
    await viewer.page.evaluate((message) => {
      const controller = (window as any).__e2eController();
      if (!controller) throw new Error("the page's controller was not found");
      controller.stats = {
        get connectionState(): string {
          throw new Error(message);
        },
      };
      controller.changed();
    }, FAILURE);

    const card = viewer.page.getByRole("alert");
    await card
      .getByRole("heading", { level: 2, name: "Session view recovered from an error" })
      .waitFor({ timeout: 10_000 });
    expect(await card.getAttribute("class")).toContain("error-boundary-card");
    expect(await card.getByText("Mirrant prevented a blank screen by catching an unexpected error.").isVisible()).toBe(
      true,
    );
    expect(await card.locator(".error-boundary-details").innerText()).toBe(FAILURE);
    expect(await card.getByRole("button", { name: "Reload App" }).isVisible()).toBe(true);
    // Only the session screen gave way: the page frame stays, and nothing of
    // the session screen or the home screen shows beside the card.
    expect(await viewer.page.locator(".top-header").isVisible()).toBe(true);
    expect(await sessionScreen(viewer.page).count()).toBe(0);
    expect(await homeScreen(viewer.page).count()).toBe(0);
    expect(viewer.console.some((l) => l.includes("[Mirrant:ErrorBoundary]"))).toBe(true);
    // The session goes on underneath until the user chooses.
    expect((await peerConnectionState(viewer.page))?.connectionState).toBe("connected");
    expect(await sessionScreen(host.page).isVisible()).toBe(true);
    await viewer.page.screenshot({ path: path.join(ensureArtifactsDir(), "session-error-card.png") });

    await card.getByRole("button", { name: "Recover View" }).click();
    await homeScreen(viewer.page).waitFor({ timeout: 10_000 });
    expect(await viewer.page.getByRole("alert").count()).toBe(0);
    await expectNotice(host.page, "Session ended: User disconnected");
    await homeScreen(host.page).waitFor({ timeout: 10_000 });
    expect(await sessionScreen(host.page).count()).toBe(0);
  });
});
