// @ts-check
// Where the repository, the build and the built front end live, and how to
// find programs on PATH.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));

/** Repository root (the folder holding e2e/, web/, server/, native/). */
export const repoRoot = path.resolve(here, "..", "..");

/** CMake build directory: MIRRANT_BUILD_DIR (relative to the repo) or "build". */
export const buildDir = path.resolve(repoRoot, process.env.MIRRANT_BUILD_DIR || "build");

/**
 * The built front end that the signaling server serves to browser viewers:
 * MIRRANT_WEB_DIST (a copy of an earlier build, for a benchmark's reference) or web/dist.
 */
export const webDist = path.resolve(repoRoot, process.env.MIRRANT_WEB_DIST || path.join("web", "dist"));

export const serverBinary = path.join(buildDir, "server", "mirrant-signal");
export const nativeBinary = path.join(buildDir, "native", "mirrant");

/** Folder for screenshots and logs (gitignored). */
export const artifactsDir = path.join(repoRoot, "e2e", "artifacts");

/**
 * Absolute path of an executable found on PATH, or null.
 * @param {string} name
 * @returns {string | null}
 */
export function which(name) {
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    if (!dir) continue;
    const candidate = path.join(dir, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      if (fs.statSync(candidate).isFile()) return candidate;
    } catch {
      // not here
    }
  }
  return null;
}

/** @param {string} p */
export function exists(p) {
  try {
    fs.accessSync(p);
    return true;
  } catch {
    return false;
  }
}

export function ensureArtifactsDir() {
  fs.mkdirSync(artifactsDir, { recursive: true });
  return artifactsDir;
}
