// The screen video's statistics of a page's latest peer connection, and
// what happened to its frames between two readings of both sides: shared by
// the network lab's benchmarks.

/** The video members of the page's latest peer connection's stats, summed per kind. */
export async function videoStats(page) {
  return page.evaluate(async () => {
    const list = /** @type {any} */ (window).__e2ePeerConnections ?? [];
    const pc = list[list.length - 1];
    if (!pc) return null;
    /** @type {Record<string, any>} */
    const out = { t: performance.now() };
    const reports = new Map();
    (await pc.getStats()).forEach((/** @type {any} */ r) => reports.set(r.id, r));
    // A session has more video slots than the screen (webcam, calls); the
    // screen's reports are the ones that moved the most frames.
    const busiest = (type, member) =>
      [...reports.values()]
        .filter((r) => r.type === type && r.kind === "video")
        .sort((a, b) => (b[member] ?? 0) - (a[member] ?? 0))[0];
    const outbound = busiest("outbound-rtp", "framesEncoded");
    const inbound = busiest("inbound-rtp", "framesReceived");
    for (const r of reports.values()) {
      if ((r.type === "outbound-rtp" || r.type === "inbound-rtp") && r !== outbound && r !== inbound) continue;
      if (r.type === "remote-inbound-rtp" && r.localId !== outbound?.id) continue;
      if (r.type === "media-source" && r.id !== outbound?.mediaSourceId) continue;
      if (r.type === "media-source" && r.kind === "video") {
        out.captured = r.frames;
        out.sourceFps = r.framesPerSecond;
        out.sourceSize = `${r.width}×${r.height}`;
      } else if (r.type === "outbound-rtp" && r.kind === "video") {
        Object.assign(out, {
          encoded: r.framesEncoded,
          sent: r.framesSent,
          reason: r.qualityLimitationReason,
          durations: r.qualityLimitationDurations,
          target: r.targetBitrate,
          bytesSent: r.bytesSent,
          retransmittedSent: r.retransmittedPacketsSent,
          packetsSent: r.packetsSent,
          nackIn: r.nackCount,
          pliIn: r.pliCount,
          firIn: r.firCount,
          keyEncoded: r.keyFramesEncoded,
          qpSum: r.qpSum,
          encodeTime: r.totalEncodeTime,
          size: `${r.frameWidth}×${r.frameHeight}`,
          encoder: r.encoderImplementation,
          codec: reports.get(r.codecId)?.mimeType,
          hugeSent: r.hugeFramesSent,
        });
      } else if (r.type === "remote-inbound-rtp" && r.kind === "video") {
        out.remoteLost = r.packetsLost;
        out.remoteRtt = r.roundTripTime;
      } else if (r.type === "inbound-rtp" && r.kind === "video") {
        Object.assign(out, {
          received: r.framesReceived,
          decoded: r.framesDecoded,
          dropped: r.framesDropped,
          keyDecoded: r.keyFramesDecoded,
          freezes: r.freezeCount,
          freezeS: r.totalFreezesDuration,
          pauses: r.pauseCount,
          nackOut: r.nackCount,
          pliOut: r.pliCount,
          firOut: r.firCount,
          lost: r.packetsLost,
          packetsReceived: r.packetsReceived,
          retransmittedReceived: r.retransmittedPacketsReceived,
          fecReceived: r.fecPacketsReceived,
          jbDelay: r.jitterBufferDelay,
          jbTarget: r.jitterBufferTargetDelay,
          jbEmitted: r.jitterBufferEmittedCount,
          rtpJitter: r.jitter,
          decoder: r.decoderImplementation,
          codecIn: reports.get(r.codecId)?.mimeType,
        });
      } else if (r.type === "candidate-pair" && r.nominated && r.state === "succeeded") {
        out.available = r.availableOutgoingBitrate;
      }
    }
    return out;
  });
}

/** Member `k` of reading `a` less that of reading `b` (0 where missing). */
export const delta = (a, b, k) => (a?.[k] ?? 0) - (b?.[k] ?? 0);

/**
 * Frames captured, encoded, received, decoded and presented between readings
 * `a` and `b` (each `{ h, v, p }`: host stats, viewer stats, presented count),
 * beside the packets lost, NACKs, PLIs, key frames, freezes, frames dropped
 * and the viewer's jitter-buffer delay per frame at the end.
 */
export function frameAccounting(a, b) {
  const d = delta;
  const emitted = d(b.v, a.v, "jbEmitted");
  const jb = emitted > 0 ? `${((d(b.v, a.v, "jbDelay") / emitted) * 1000).toFixed(0)} ms` : "-";
  return (
    `captured ${d(b.h, a.h, "captured")} encoded ${d(b.h, a.h, "encoded")} received ${d(b.v, a.v, "received")} ` +
    `decoded ${d(b.v, a.v, "decoded")} presented ${b.p - a.p}; packets lost ${d(b.v, a.v, "lost")} of ` +
    `${d(b.v, a.v, "packetsReceived")} (FEC ${d(b.v, a.v, "fecReceived")}), NACKs ${d(b.v, a.v, "nackOut")}, PLIs ${d(b.v, a.v, "pliOut")}, ` +
    `key frames ${d(b.v, a.v, "keyDecoded")}, freezes ${d(b.v, a.v, "freezes")} (${d(b.v, a.v, "freezeS").toFixed(2)} s), ` +
    `dropped ${d(b.v, a.v, "dropped")}, jitter buffer ${jb} per frame, ` +
    `RTP jitter ${(1000 * (b.v?.rtpJitter ?? 0)).toFixed(1)} ms, host ${b.h?.reason ?? "?"} ` +
    `${((b.h?.target ?? 0) / 1e3).toFixed(0)} kbit/s target`
  );
}
