// @ts-check
// The files drawer as a user works it, and test files made and checked on disk.
import crypto from "node:crypto";
import fs from "node:fs";
import { sessionToolbar } from "./app.mjs";
import { waitUntil } from "./wait.mjs";

/** @typedef {import("playwright-core").Page} FilesPage */

/** @param {FilesPage} page */
export function filesDrawer(page) {
  return page.getByRole("complementary", { name: "File transfer" });
}

/**
 * Presses the toolbar's "Files" unless the drawer is already open.
 * @param {FilesPage} page
 */
export async function openFilesDrawer(page) {
  const drawer = filesDrawer(page);
  if (await drawer.isVisible()) return drawer;
  await sessionToolbar(page).getByRole("button", { name: /Files/ }).click();
  await drawer.waitFor({ timeout: 10_000 });
  return drawer;
}

/**
 * "Send File…" and the file picked in the chooser it opens.
 * @param {FilesPage} page
 * @param {string} filePath
 */
export async function sendFileThroughDrawer(page, filePath) {
  const drawer = await openFilesDrawer(page);
  const send = drawer.getByRole("button", { name: "Send File…" });
  await send.waitFor({ timeout: 15_000 });
  const [chooser] = await Promise.all([page.waitForEvent("filechooser"), send.click()]);
  await chooser.setFiles(filePath);
}

/**
 * The transfer row for a file name.
 * @param {FilesPage} page
 * @param {string} fileName
 */
export function fileItem(page, fileName) {
  return filesDrawer(page).locator(".file-item", { hasText: fileName });
}

/**
 * What a row says: its footer text (status or verification) and size text.
 * @param {FilesPage} page
 * @param {string} fileName
 */
export async function fileItemText(page, fileName) {
  const row = fileItem(page, fileName);
  return {
    footer: (await row.locator(".file-item-footer").innerText({ timeout: 1000 })).trim(),
    size: (await row.locator(".file-item-size").innerText({ timeout: 1000 })).trim(),
  };
}

/**
 * Waits until a row's footer satisfies `accept`; returns the row's text.
 * @param {FilesPage} page
 * @param {string} fileName
 * @param {(footer: string) => boolean} accept
 * @param {{ timeoutMs?: number, what?: string }} [options]
 */
export function waitForFileItem(page, fileName, accept, options = {}) {
  return waitUntil(
    () => fileItemText(page, fileName),
    (t) => accept(t.footer),
    { timeoutMs: options.timeoutMs ?? 60_000, intervalMs: 100, what: options.what ?? `the row of ${fileName}` },
  );
}

/**
 * Writes `size` bytes of pseudo-random data (a random MiB repeated with a
 * varying counter, so no two MiB are alike) and returns its SHA-256.
 * @param {string} filePath
 * @param {number} size
 */
export function writeTestFile(filePath, size) {
  const block = crypto.randomBytes(1 << 20);
  const hash = crypto.createHash("sha256");
  const fd = fs.openSync(filePath, "w");
  try {
    for (let offset = 0, n = 0; offset < size; offset += block.length, n += 1) {
      block.writeUInt32LE(n, 0);
      const part = block.subarray(0, Math.min(block.length, size - offset));
      fs.writeSync(fd, part);
      hash.update(part);
    }
  } finally {
    fs.closeSync(fd);
  }
  return hash.digest("hex");
}

/** @param {string} filePath */
export async function sha256OfFile(filePath) {
  const hash = crypto.createHash("sha256");
  for await (const part of fs.createReadStream(filePath)) hash.update(part);
  return hash.digest("hex");
}
