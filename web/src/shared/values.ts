// Small checks and conversions of values from outside (the wire, the native
// host, thrown errors), used by every layer.

/** A plain JSON object: not null, not an array. */
export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The text of a thrown value or a rejection, or null when it carries none. */
export function failureText(error: unknown): string | null {
  if (typeof error === "string") return error.length > 0 ? error : null;
  if (isRecord(error)) {
    const message = error.message;
    if (typeof message === "string" && message.length > 0) return message;
  }
  return null;
}
