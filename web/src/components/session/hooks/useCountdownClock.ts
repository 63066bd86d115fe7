// The clock of the on-screen countdowns (request cooldowns, the recording
// pill). It ticks only while something counts, so an idle session screen
// does not re-render twice a second.

import { useEffect, useState } from "react";
import { COUNTDOWN_REFRESH_MS, countdownActive } from "../toolbarModel";

export function useCountdownClock(recording: boolean, deadlinesMs: readonly number[]): number {
  const [nowMs, setNowMs] = useState(() => Date.now());
  const ticking = countdownActive(nowMs, recording, deadlinesMs);
  useEffect(() => {
    if (!ticking) return;
    setNowMs(Date.now());
    const interval = setInterval(() => setNowMs(Date.now()), COUNTDOWN_REFRESH_MS);
    return () => clearInterval(interval);
  }, [ticking]);
  return nowMs;
}
