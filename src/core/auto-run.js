// When the rehearsal timer may advance a workspace on its own, and how often.
import { toFiniteNumber } from "../shared/math.js";

const DEFAULT_INTERVAL_SECONDS = 3;

export function shouldAutoAdvance(settings) {
  return settings?.engineRunning === true && settings.autoAdvance === true && settings.autoAdvanceUnlocked === true;
}

export function getAutoAdvanceIntervalMs(settings) {
  const seconds = Math.floor(toFiniteNumber(settings?.mockIntervalSeconds, DEFAULT_INTERVAL_SECONDS));
  return Math.max(1, seconds || DEFAULT_INTERVAL_SECONDS) * 1000;
}
