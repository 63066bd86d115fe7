// @ts-check
// A self-signed certificate for a test server, made with the openssl tool,
// and the hash a browser is told to trust it by
// (--ignore-certificate-errors-spki-list, for tests only).
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

/**
 * @typedef {object} TestCertificate
 * @property {string} certFile  PEM
 * @property {string} keyFile   PEM
 * @property {string} spkiHash  base64 SHA-256 of the public key
 * @property {() => void} remove
 */

/**
 * @param {{ ip: string }} options  the address the certificate names
 * @returns {TestCertificate}
 */
export function makeTestCertificate(options) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "mirrant-e2e-tls-"));
  const certFile = path.join(dir, "cert.pem");
  const keyFile = path.join(dir, "key.pem");
  execFileSync(
    "openssl",
    [
      "req",
      "-x509",
      "-newkey",
      "ec",
      "-pkeyopt",
      "ec_paramgen_curve:prime256v1",
      "-nodes",
      "-days",
      "2",
      "-subj",
      `/CN=${options.ip}`,
      "-addext",
      `subjectAltName=IP:${options.ip}`,
      "-keyout",
      keyFile,
      "-out",
      certFile,
    ],
    { stdio: "pipe" },
  );
  const spki = new crypto.X509Certificate(fs.readFileSync(certFile)).publicKey.export({ type: "spki", format: "der" });
  return {
    certFile,
    keyFile,
    spkiHash: crypto.createHash("sha256").update(spki).digest("base64"),
    remove: () => fs.rmSync(dir, { recursive: true, force: true }),
  };
}
