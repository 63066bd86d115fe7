import { describe, expect, it } from "vitest";
import {
  KEYBOARD_MODE_KEY,
  KeyboardCapture,
  loadKeyboardMode,
  routeKeyDown,
  saveKeyboardMode,
  textEventsFrom,
  type KeyDownFacts,
} from "./keyboardInput";

const plain: KeyDownFacts = {
  code: "",
  key: "",
  ctrlKey: false,
  altKey: false,
  metaKey: false,
  altGraph: false,
  composing: false,
};

describe("routeKeyDown", () => {
  it.each<[string, Partial<KeyDownFacts>, ReturnType<typeof routeKeyDown>]>([
    ["a", { code: "KeyA", key: "a" }, { route: "text", text: "a" }],
    ["A with Shift", { code: "KeyA", key: "A" }, { route: "text", text: "A" }],
    ["the dead key itself", { code: "Equal", key: "Dead" }, { route: "compose" }],
    ["é from a dead key", { code: "KeyE", key: "é" }, { route: "text", text: "é" }],
    ["Ctrl+C", { code: "KeyC", key: "c", ctrlKey: true }, { route: "key" }],
    ["Ctrl+Alt+C, a shortcut", { code: "KeyC", key: "c", ctrlKey: true, altKey: true }, { route: "key" }],
    ["Alt+F", { code: "KeyF", key: "f", altKey: true }, { route: "key" }],
    ["Meta+V", { code: "KeyV", key: "v", metaKey: true }, { route: "key" }],
    // AltGr on a Windows viewer arrives as Ctrl+Alt; the produced "@" decides.
    [
      "AltGr+Q on German, Windows",
      { code: "KeyQ", key: "@", ctrlKey: true, altKey: true },
      { route: "text", text: "@" },
    ],
    ["AltGr+Q on German, Linux", { code: "KeyQ", key: "@", altGraph: true }, { route: "text", text: "@" }],
    [
      "AltGr+E on German",
      { code: "KeyE", key: "€", ctrlKey: true, altKey: true, altGraph: true },
      { route: "text", text: "€" },
    ],
    ["Enter", { code: "Enter", key: "Enter" }, { route: "key" }],
    ["Backspace", { code: "Backspace", key: "Backspace" }, { route: "key" }],
    ["Tab", { code: "Tab", key: "Tab" }, { route: "key" }],
    ["an arrow", { code: "ArrowLeft", key: "ArrowLeft" }, { route: "key" }],
    ["F5", { code: "F5", key: "F5" }, { route: "key" }],
    ["Shift alone", { code: "ShiftLeft", key: "Shift" }, { route: "key" }],
    ["space", { code: "Space", key: " " }, { route: "text", text: " " }],
    ["an emoji key", { code: "", key: "😀" }, { route: "text", text: "😀" }],
    ["an IME composing", { code: "KeyN", key: "n", composing: true }, { route: "compose" }],
    ["an IME's Process key", { code: "KeyN", key: "Process" }, { route: "compose" }],
    ["Unidentified", { code: "", key: "Unidentified" }, { route: "key" }],
  ])("%s", (_name, facts, expected) => {
    expect(routeKeyDown({ ...plain, ...facts })).toEqual(expected);
  });
});

describe("textEventsFrom", () => {
  it("cuts long text into events of at most 64 UTF-16 units without splitting a character", () => {
    const text = "a" + "😀".repeat(40);
    const events = textEventsFrom(text);
    expect(events.map((event) => (event.kind === "text" ? event.text.length : -1))).toEqual([63, 18]);
    expect(events.map((event) => (event.kind === "text" ? event.text : "")).join("")).toBe(text);
  });

  it("drops control characters and sends nothing for nothing", () => {
    expect(textEventsFrom("a\nb\tc\u0000")).toEqual([{ kind: "text", text: "abc" }]);
    expect(textEventsFrom("")).toEqual([]);
  });
});

describe("KeyboardCapture", () => {
  it("in Characters mode a typed key has no key-up, a key sent by place has one", () => {
    const capture = new KeyboardCapture("characters");
    expect(capture.keyDown({ ...plain, code: "KeyQ", key: "@", ctrlKey: true, altKey: true }).events).toEqual([
      { kind: "text", text: "@" },
    ]);
    expect(capture.keyUp("KeyQ").events).toEqual([]);
    expect(capture.keyDown({ ...plain, code: "Enter", key: "Enter" }).events).toEqual([
      { kind: "key", code: "Enter", pressed: true },
    ]);
    expect(capture.keyUp("Enter").events).toEqual([{ kind: "key", code: "Enter", pressed: false }]);
  });

  it("in Physical mode every key goes by place, characters or not", () => {
    const capture = new KeyboardCapture("physical");
    expect(capture.keyDown({ ...plain, code: "KeyY", key: "z" }).events).toEqual([
      { kind: "key", code: "KeyY", pressed: true },
    ]);
    expect(capture.keyUp("KeyY").events).toEqual([{ kind: "key", code: "KeyY", pressed: false }]);
  });

  it("sends the locks when they change, after focus or control was lost, and when typing resumes", () => {
    const capture = new KeyboardCapture();
    const sync = { kind: "lock_keys", caps_lock: true, num_lock: false };
    const steps: Array<[string, () => unknown[], unknown[]]> = [
      ["first key", () => capture.observeLocks(true, false, "KeyA", 0), [sync]],
      ["same state, soon", () => capture.observeLocks(true, false, "KeyB", 500), []],
      ["the lock key's own event", () => capture.observeLocks(false, false, "CapsLock", 900), []],
      ["changed", () => capture.observeLocks(false, false, "KeyC", 1000), [{ ...sync, caps_lock: false }]],
      [
        "typing resumes after a pause",
        () => capture.observeLocks(false, false, "KeyD", 2500),
        [{ ...sync, caps_lock: false }],
      ],
      ["steady typing", () => capture.observeLocks(false, false, "KeyE", 3400), []],
      [
        "focus came back",
        () => (capture.releaseAll(), capture.observeLocks(false, false, "KeyF", 3500)),
        [{ ...sync, caps_lock: false }],
      ],
    ];
    for (const [name, step, expected] of steps) expect(step(), name).toEqual(expected);
  });
});

describe("keyboard mode storage", () => {
  const storageOf = (entries: Record<string, string>) => ({
    getItem: (key: string) => entries[key] ?? null,
    setItem: (key: string, value: string) => {
      entries[key] = value;
    },
    removeItem: (key: string) => {
      delete entries[key];
    },
  });

  it("keeps the choice, starts with physical keys, and survives broken storage", () => {
    const entries: Record<string, string> = {};
    const storage = storageOf(entries);
    expect(loadKeyboardMode(storage)).toBe("physical");
    saveKeyboardMode("characters", storage);
    expect(entries[KEYBOARD_MODE_KEY]).toBe("characters");
    expect(loadKeyboardMode(storage)).toBe("characters");
    expect(loadKeyboardMode(storageOf({ [KEYBOARD_MODE_KEY]: "qwerty" }))).toBe("physical");
    const broken = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("full");
      },
      removeItem: () => undefined,
    };
    expect(loadKeyboardMode(broken)).toBe("physical");
    expect(() => saveKeyboardMode("characters", broken)).not.toThrow();
    expect(loadKeyboardMode(null)).toBe("physical");
  });
});
