// The one module that talks to the native shell's bridge object. Outside the
// desktop shell (the page opened in an ordinary browser) the object is absent
// and every command resolves to null without reaching anything.

/** What the shell injects as `window.mirrantNative` before any page script runs. */
export interface NativeBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
}

/** A native command was refused; `message` is the native side's own text. */
export class NativeCommandError extends Error {
  constructor(
    readonly command: string,
    message: string,
  ) {
    super(message);
    this.name = "NativeCommandError";
  }
}

export type NativeResult<T> = { ok: true; value: T | null } | { ok: false; error: string };

/** Holder of the bridge object; tests pass their own instead of the page. */
export type BridgeHost = { mirrantNative?: unknown } | undefined;

function pageHost(): BridgeHost {
  return globalThis as BridgeHost;
}

export function nativeBridgeFrom(host: BridgeHost = pageHost()): NativeBridge | null {
  const candidate = host?.mirrantNative as { invoke?: unknown } | null | undefined;
  return candidate && typeof candidate.invoke === "function" ? (candidate as NativeBridge) : null;
}

export function hasNativeBridge(host: BridgeHost = pageHost()): boolean {
  return nativeBridgeFrom(host) !== null;
}

function rejectionText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error && reason.message) return reason.message;
  return "native command failed";
}

/**
 * Runs one native command. Resolves to its JSON result (null for commands
 * that return nothing) or to null without a bridge; rejects with a
 * `NativeCommandError` carrying the native error string.
 */
export async function invokeNative<T = unknown>(
  name: string,
  args: Record<string, unknown> = {},
  host: BridgeHost = pageHost(),
): Promise<T | null> {
  const bridge = nativeBridgeFrom(host);
  if (bridge === null) return null;
  try {
    const result = await bridge.invoke(name, args);
    return (result ?? null) as T | null;
  } catch (reason) {
    throw new NativeCommandError(name, rejectionText(reason));
  }
}

/** The same call as a value, for callers that show or log the native text. */
export async function invokeNativeResult<T = unknown>(
  name: string,
  args: Record<string, unknown> = {},
  host: BridgeHost = pageHost(),
): Promise<NativeResult<T>> {
  try {
    return { ok: true, value: await invokeNative<T>(name, args, host) };
  } catch (error) {
    return { ok: false, error: rejectionText(error) };
  }
}
