// A key frame from a sender on demand. The page has no call for it, but an
// encoding switched off and on again starts its encoder afresh, and an
// encoder's first frame is a key frame.

/** A change of parameters made elsewhere between our two can refuse the second; it is read afresh this often. */
const SWITCH_ON_TRIES = 3;

/**
 * Makes `sender` encode a key frame next. False when it has nothing on to
 * switch, or the parameters could not be changed; the encodings that were
 * on are switched on again in every case where switching them off worked.
 */
export async function sendKeyFrame(sender: RTCRtpSender): Promise<boolean> {
  const off = sender.getParameters();
  const wasOn = off.encodings.map((encoding) => encoding.active !== false);
  if (!wasOn.includes(true)) return false;
  for (const encoding of off.encodings) encoding.active = false;
  try {
    await sender.setParameters(off);
  } catch {
    return false;
  }
  for (let attempt = 0; attempt < SWITCH_ON_TRIES; attempt += 1) {
    const on = sender.getParameters();
    on.encodings.forEach((encoding, index) => {
      if (wasOn[index]) encoding.active = true;
    });
    try {
      await sender.setParameters(on);
      return true;
    } catch {
      // Another change crossed ours: read the parameters again.
    }
  }
  return false;
}
