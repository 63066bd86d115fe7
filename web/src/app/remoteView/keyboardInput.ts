// The viewer's keyboard turned into input events, in either of two modes:
// "physical" sends every key by its place on the keyboard, "characters"
// sends what the viewer's own layout typed (dead keys and input methods
// included) and only the keys that type nothing go by place. No DOM here:
// the stage reads the browser events and hands over plain values.

import type { InputEvent } from "../../shared/types";
import type { StorageLike } from "../addressBook";
import { TEXT_INPUT_MAX_UNITS } from "../../session/controlProtocol";
import { KeyPressTracker } from "./pointerInput";

export type KeyboardMode = "physical" | "characters";

export const KEYBOARD_MODE_KEY = "mirrant.keyboard_mode";

export const KEYBOARD_MODE_OPTIONS: ReadonlyArray<{ value: KeyboardMode; label: string }> = [
  { value: "physical", label: "Physical keys" },
  { value: "characters", label: "Characters" },
];

export function loadKeyboardMode(storage: StorageLike | null): KeyboardMode {
  try {
    return storage?.getItem(KEYBOARD_MODE_KEY) === "characters" ? "characters" : "physical";
  } catch {
    return "physical";
  }
}

export function saveKeyboardMode(mode: KeyboardMode, storage: StorageLike | null): void {
  try {
    storage?.setItem(KEYBOARD_MODE_KEY, mode);
  } catch {
    // Storage full or disabled: the choice holds for this page only.
  }
}

/** What the stage reads off a keydown. */
export interface KeyDownFacts {
  readonly code: string;
  readonly key: string;
  readonly ctrlKey: boolean;
  readonly altKey: boolean;
  readonly metaKey: boolean;
  /** `getModifierState("AltGraph")`. */
  readonly altGraph: boolean;
  /** An input method is composing (`isComposing`, or the key "Process"). */
  readonly composing: boolean;
}

/**
 * How a keydown goes in "characters" mode: as text, as the physical key, or
 * not at all because a dead key or an input method is still composing (its
 * result arrives as composed text).
 */
export type KeyDownRoute =
  { readonly route: "text"; readonly text: string } | { readonly route: "key" } | { readonly route: "compose" };

const CONTROL_CHARACTER = /[\u0000-\u001f\u007f-\u009f]/;
const ASCII_LETTER_OR_DIGIT = /^[A-Za-z0-9]$/;

/** One character (one code point, so an emoji's surrogate pair counts once) that prints. */
function isPrintableCharacter(key: string): boolean {
  return [...key].length === 1 && !CONTROL_CHARACTER.test(key);
}

export function routeKeyDown(facts: KeyDownFacts): KeyDownRoute {
  if (facts.composing || facts.key === "Dead" || facts.key === "Process") return { route: "compose" };
  if (!isPrintableCharacter(facts.key) || facts.metaKey) return { route: "key" };
  if (!facts.ctrlKey && !facts.altKey) return { route: "text", text: facts.key };
  // AltGr arrives as Ctrl+Alt on Windows viewers, so the chord alone cannot
  // tell a character from a shortcut; what the keys produced can. A letter
  // or digit is what Ctrl+Alt+C gives on a layout with nothing at AltGr+C.
  const altGr = facts.altGraph || (facts.ctrlKey && facts.altKey);
  if (altGr && !ASCII_LETTER_OR_DIGIT.test(facts.key)) return { route: "text", text: facts.key };
  return { route: "key" };
}

/** Text as events of at most TEXT_INPUT_MAX_UNITS units, never splitting a character; control characters dropped. */
export function textEventsFrom(text: string): InputEvent[] {
  const events: InputEvent[] = [];
  let chunk = "";
  for (const character of text) {
    if (CONTROL_CHARACTER.test(character)) continue;
    if (chunk.length + character.length > TEXT_INPUT_MAX_UNITS) {
      events.push({ kind: "text", text: chunk });
      chunk = "";
    }
    chunk += character;
  }
  if (chunk) events.push({ kind: "text", text: chunk });
  return events;
}

/** What the stage does with a keyboard event: these events, and whether the page's own handling is stopped. */
export interface KeyOutcome {
  readonly events: InputEvent[];
  readonly preventDefault: boolean;
}

const LOCK_KEY_CODES = new Set(["CapsLock", "NumLock"]);

/** A key after this long without one sends the locks again: someone at the host may have toggled them meanwhile. */
export const LOCK_RESYNC_IDLE_MS = 1000;

/**
 * Sends the viewer's Caps Lock and Num Lock whenever they differ from what
 * was last sent, once after every start of control, and at the start of
 * every burst of typing, so the host's locks follow the viewer's. The host
 * compares them with its own and toggles only what differs.
 */
export class LockKeySync {
  private sent: { caps: boolean; num: boolean } | null = null;
  private lastKeyMs = Number.NEGATIVE_INFINITY;

  /** Control (re)started: the host's locks are unknown again. */
  reset(): void {
    this.sent = null;
  }

  observe(capsLock: boolean, numLock: boolean, nowMs: number): InputEvent[] {
    const idle = nowMs - this.lastKeyMs > LOCK_RESYNC_IDLE_MS;
    this.lastKeyMs = nowMs;
    if (!idle && this.sent && this.sent.caps === capsLock && this.sent.num === numLock) return [];
    this.sent = { caps: capsLock, num: numLock };
    return [{ kind: "lock_keys", caps_lock: capsLock, num_lock: numLock }];
  }
}

/** The viewer's keyboard as the stage captures it, in the chosen mode. */
export class KeyboardCapture {
  private readonly keys = new KeyPressTracker();
  private readonly locks = new LockKeySync();

  constructor(public mode: KeyboardMode = "physical") {}

  /** The lock state read off a keydown of `code` at `nowMs`. */
  observeLocks(capsLock: boolean, numLock: boolean, code: string, nowMs: number): InputEvent[] {
    // A lock key's own events may report the state before or after its
    // toggle, depending on the system; the next event reports it settled.
    if (LOCK_KEY_CODES.has(code)) return [];
    return this.locks.observe(capsLock, numLock, nowMs);
  }

  keyDown(facts: KeyDownFacts): KeyOutcome {
    if (this.mode === "characters") {
      const routed = routeKeyDown(facts);
      if (routed.route === "compose") return { events: [], preventDefault: false };
      if (routed.route === "text") return { events: textEventsFrom(routed.text), preventDefault: true };
    }
    return { events: this.keys.key(facts.code, true), preventDefault: true };
  }

  /** Only keys that went down as keys come up as keys: a typed character has nothing to release. */
  keyUp(code: string): KeyOutcome {
    if (this.mode === "characters" && !this.keys.isDown(code)) return { events: [], preventDefault: true };
    return { events: this.keys.key(code, false), preventDefault: true };
  }

  /** The finished text of an input method or dead key, or text inserted without keys. */
  typed(text: string): InputEvent[] {
    return textEventsFrom(text);
  }

  setMode(mode: KeyboardMode): InputEvent[] {
    if (mode === this.mode) return [];
    this.mode = mode;
    return this.keys.releaseAll();
  }

  /** Focus left or capture stopped: nothing may stay pressed on the host, and the locks are read afresh. */
  releaseAll(): InputEvent[] {
    this.locks.reset();
    return this.keys.releaseAll();
  }
}
