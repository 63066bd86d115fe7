// Texts of the transfer list: byte counts and progress. 1 KB is 1,024 bytes.

import type { FileTransferItem } from "../../shared/types";

const KB = 1_024;
const MB = 1_048_576;
const GB = 1_073_741_824;

export function formatBytes(n: number): string {
  if (n < KB) return `${n} B`;
  if (n < MB) return `${(n / KB).toFixed(1)} KB`;
  if (n < GB) return `${(n / MB).toFixed(1)} MB`;
  return `${(n / GB).toFixed(2)} GB`;
}

/** Whole per cent, halves up, never above 100; 0 for an empty file. */
export function transferProgress(item: Pick<FileTransferItem, "totalBytes" | "transferredBytes">): number {
  if (item.totalBytes <= 0) return 0;
  return Math.min(100, Math.floor((item.transferredBytes * 100) / item.totalBytes + 0.5));
}
