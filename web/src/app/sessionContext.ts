import type { NativeCommands } from "../native/commands";
import type { ControlActionMessage } from "../session/controlProtocol";
import type { ActiveSession } from "../shared/types";

/**
 * What an in-session feature module may use of the controller. Every getter
 * reads the controller's state at the moment it is called, never a copy
 * taken when the module was created.
 */
export interface SessionContext {
  /** The established session, or null once it has ended. */
  currentSession(): ActiveSession | null;
  /** Sends one `control` action; false when it was not sent. */
  sendControlMessage(message: ControlActionMessage): boolean;
  /** The native host's commands; they do nothing outside the desktop shell. */
  readonly native: NativeCommands;
  /** Replaces the text of the notice bar (null clears it). */
  setNotice(text: string | null): void;
  /** Publishes a new snapshot after the module changed its own state. */
  notifyChanged(): void;
}
