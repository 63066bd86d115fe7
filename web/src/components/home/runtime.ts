import type { PageRuntime } from "../../shared/types";

/** The name of the native shell, shown to the user when the page runs inside it. */
export const NATIVE_RUNTIME_NAME = "Mirrant Shell";

/** Where this page runs, in the words of the home screen's security note. */
export function runtimeLabel(runtime: PageRuntime): string {
  return runtime === "native" ? `Native Desktop (${NATIVE_RUNTIME_NAME})` : "Browser Viewer";
}
