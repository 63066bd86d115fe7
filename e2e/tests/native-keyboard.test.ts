// Journey: a viewer types on the real desktop application as host, whose X
// server has a German layout. In "Physical keys" mode the key at a place
// types what the host's layout has there; in "Characters" mode the host
// types exactly the characters the viewer typed, also those the host's
// layout lacks, and an input method's composition arrives whole. The host's
// test window reads every KeyPress as an application does.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  createNativeWorld,
  pictureRect,
  sessionScreen,
  setKeyboardLayout,
  startKeyReader,
  waitForRemoteVideo,
  type KeyReader,
  type NativeWorld,
} from "../harness/index.mjs";

let world: NativeWorld;
let reader: KeyReader | undefined;

beforeAll(async () => {
  world = await createNativeWorld({});
  await setKeyboardLayout(world.xserver.display, "de");
}, 180_000);

afterAll(async () => {
  await reader?.stop();
  await world?.saveLogs("native-keyboard");
  await world?.stop();
});

describe("native host keyboard", () => {
  it("types by place in Physical keys mode and exactly the viewer's characters in Characters mode", async () => {
    const { viewer, xserver } = world;
    const page = viewer.page;
    const hostId = await world.hostDeskId();
    await world.requestAndAcceptOnNativeWindow(hostId);
    await sessionScreen(page).waitFor({ timeout: 30_000 });
    await waitForRemoteVideo(page, 40_000);
    await page.getByRole("button", { name: "Control Active" }).waitFor({ timeout: 15_000 });

    // The host's test window takes the keyboard focus once the session is up
    // (accepting it on the native window moved the focus there).
    reader = await startKeyReader(xserver.display);

    // A click on the picture gives the viewer's stage the keyboard; it lands
    // on the test window in the host's top-left corner.
    const rect = await pictureRect(page);
    const clickOnTestWindow = async () => {
      await page.mouse.click(
        rect.left + (50 / xserver.width) * rect.width,
        rect.top + (40 / xserver.height) * rect.height,
      );
    };
    const mode = page.getByRole("combobox", { name: "Keyboard mode" });
    expect(await mode.inputValue()).toBe("physical");
    await clickOnTestWindow();

    // The viewer's keyboard is a US one: Y and Z swap places on a German host.
    await page.keyboard.press("KeyY");
    await page.keyboard.press("KeyZ");
    expect(await reader.waitForTyped("zy")).toBe("zy");

    await mode.selectOption({ label: "Characters" });
    await clickOnTestWindow();
    reader.clear();
    const text = "Grüße, Ωmega! 😀";
    await page.keyboard.type(text);
    expect(await reader.waitForTyped(text)).toBe(text);

    // An input method composing, then committing: only the result arrives.
    reader.clear();
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Input.imeSetComposition", { text: "にほん", selectionStart: 3, selectionEnd: 3 });
    await cdp.send("Input.imeSetComposition", { text: "日本", selectionStart: 2, selectionEnd: 2 });
    await cdp.send("Input.insertText", { text: "日本語" });
    expect(await reader.waitForTyped("日本語")).toBe("日本語");
    await cdp.detach();

    // The choice is kept for later sessions.
    expect(await page.evaluate(() => localStorage.getItem("mirrant.keyboard_mode"))).toBe("characters");
  });
});
