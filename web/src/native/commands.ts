// The native host's commands, typed. Only the application layer calls them;
// the peer session and the screens never reach the native host themselves.
// Outside the desktop shell every command resolves without doing anything
// (`listDisplays` to null).

import { decodeDisplayList } from "../shared/displayInfo";
import { copyPermissions, type DisplayInfo, type InputEvent, type SessionPermissions } from "../shared/types";

declare const desktopFractionBrand: unique symbol;

/** A position as a fraction (0..1 on each axis) of the whole virtual desktop, as the injector reads it. */
export type DesktopFraction = { readonly x: number; readonly y: number } & {
  readonly [desktopFractionBrand]: true;
};

export function desktopFractionFrom(x: number, y: number): DesktopFraction {
  return { x, y } as DesktopFraction;
}

/** An input event as the injector takes it: a pointer position is a fraction of the whole desktop. */
export type DesktopInputEvent =
  Exclude<InputEvent, { kind: "mouse_move" }> | ({ readonly kind: "mouse_move" } & DesktopFraction);

/** A drawn stroke as the host's screen shows it: points are fractions of the whole desktop. */
export interface DesktopStroke {
  readonly color: string;
  readonly width: number;
  readonly points: readonly DesktopFraction[];
  /** Stays until cleared instead of fading away. */
  readonly keep: boolean;
}

/** Runs one native command by name; resolves to null outside the shell. */
export type NativeInvoker = <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T | null>;

export interface NativeCommands {
  /** Sets what the native gate lets the viewer do; rejects when the native side refuses. */
  setSessionPermissions(permissions: SessionPermissions): Promise<void>;
  /** Closes the native gate at the end of a host session. */
  clearSessionPermissions(): Promise<void>;
  /** Injects one input event. */
  injectInput(event: DesktopInputEvent): Promise<void>;
  /** The host's displays, or null outside the shell or when the answer is malformed. */
  listDisplays(): Promise<DisplayInfo[] | null>;
  /** Draws one of the viewer's strokes on the host's own screen. */
  showAnnotationStroke(stroke: DesktopStroke): Promise<void>;
  /** Removes every stroke from the host's screen. */
  clearAnnotations(): Promise<void>;
}

export function nativeCommandsOver(invoke: NativeInvoker): NativeCommands {
  return {
    setSessionPermissions: async (permissions) => {
      await invoke("set_session_permissions", { permissions: copyPermissions(permissions) });
    },
    clearSessionPermissions: async () => {
      await invoke("clear_session_permissions", {});
    },
    injectInput: async (event) => {
      await invoke("inject_input", { event });
    },
    listDisplays: async () => {
      const listed = await invoke("list_displays");
      return listed === null ? null : decodeDisplayList(listed);
    },
    showAnnotationStroke: async (stroke) => {
      await invoke("show_annotation_stroke", {
        stroke: {
          color: stroke.color,
          width: stroke.width,
          points: stroke.points.map((point) => [point.x, point.y]),
          keep: stroke.keep,
        },
      });
    },
    clearAnnotations: async () => {
      await invoke("clear_annotations", {});
    },
  };
}
