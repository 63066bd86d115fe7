// Hands a file to the page's download handling through a temporary link; the
// webview decides where it lands. Directory parts of the name never apply,
// because the download attribute takes only a base name.

export const DOWNLOAD_LINK_LIFETIME_MS = 5_000;

export function downloadBlob(fileName: string, blob: Blob): void {
  if (typeof document === "undefined" || typeof URL.createObjectURL !== "function") return;
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = fileName;
  link.rel = "noopener";
  document.body.appendChild(link);
  link.click();
  link.remove();
  // Revoking at once could cancel a download the browser has not started reading.
  setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_LINK_LIFETIME_MS);
}
