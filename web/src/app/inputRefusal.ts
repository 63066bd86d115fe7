// Host: when its system refuses the viewer's input (an X error, a window of
// higher integrity than ours), the clicks would otherwise do nothing and
// nobody would learn why. Both sides are told once, and again only after
// input has gone through in between, so a refusing system that is sent a
// stream of pointer moves does not flood either notice bar.

import { failureText } from "../shared/values";
import type { SessionContext } from "./sessionContext";

/** The viewer's notice when the host reports a refusal. */
export const INPUT_REFUSED_BY_HOST = "The host's system refused remote input";
/** What the native side answers without a text of its own. */
const UNKNOWN_INPUT_FAILURE = "input injection failed";

/**
 * Native refusals about one event rather than the system: a key this host
 * cannot type, or a gate closed by a revocation the viewer already knows of.
 */
const EVENT_REFUSAL_PREFIXES = [
  "unknown or unmapped key code: ",
  "remote control permission is not granted for this session",
];

/** The host's own notice, with the native side's text so the user can act on it. */
export function hostInputRefusedText(nativeText: string): string {
  return `Your system refused remote input: ${nativeText}`;
}

/** Whether a rejected `inject_input` means the system refuses input, not this one event. */
export function isSystemInputRefusal(nativeText: string): boolean {
  return !EVENT_REFUSAL_PREFIXES.some((prefix) => nativeText.startsWith(prefix));
}

export class InputRefusalNotices {
  /** A refusal was reported and no input has gone through since. */
  private reported = false;

  constructor(private readonly context: SessionContext) {}

  /** A new session starts unreported. */
  reset(): void {
    this.reported = false;
  }

  /** Host: the native side injected an event. */
  noteInjected(): void {
    this.reported = false;
  }

  /** Host: the native side rejected an event. */
  noteRejected(error: unknown): void {
    const text = failureText(error) ?? UNKNOWN_INPUT_FAILURE;
    if (this.reported || !isSystemInputRefusal(text)) return;
    this.reported = true;
    this.context.setNotice(hostInputRefusedText(text));
    this.context.sendControlMessage({ action: "input_refused" });
  }
}
