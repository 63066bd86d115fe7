// Small helpers shared by the front-end benchmarks: statistics, options, the machine line.
import os from "node:os";

/** @param {number[]} values @param {number} p 0..100 */
export function percentile(values, p) {
  if (!values.length) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  const rank = Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1));
  return sorted[rank];
}

/** @param {number[]} values */
export function median(values) {
  return percentile(values, 50);
}

/** @param {number} n @param {number} [digits] */
export function fmt(n, digits = 2) {
  return Number.isFinite(n) ? n.toFixed(digits) : String(n);
}

export function machineLine() {
  const cpus = os.cpus();
  const load = os
    .loadavg()
    .map((l) => l.toFixed(1))
    .join(" ");
  return `${cpus.length} cores (${cpus[0]?.model?.trim() ?? "unknown CPU"}), load average ${load}, node ${process.version}, ${os.platform()} ${os.release()}`;
}

/** The number after `--name` on the command line, or `fallback` when it is not given. */
export function numberOption(name, fallback) {
  const args = process.argv.slice(2);
  const i = args.indexOf(name);
  return i >= 0 ? Number(args[i + 1]) : fallback;
}
