// How an alert is spoken: its execution mode, how many times its text is read
// out, and the words of a ladder failure. Used where the engine raises an
// alert and where the console plays one.

const MAX_SPEECH_REPEAT = 5;

export function normalizeAlertExecutionMode(value) {
  return typeof value === "string" && value.trim() === "live" ? "live" : "dry-run";
}

function readNumber(value) {
  if (typeof value === "number") return value;
  if (typeof value === "string") return Number(value);
  return Number.NaN;
}

export function normalizeSpeechRepeatCount(value, fallback = 3) {
  const count = readNumber(value);
  if (Number.isFinite(count)) return Math.min(MAX_SPEECH_REPEAT, Math.max(0, Math.floor(count)));
  const fallbackCount = readNumber(fallback);
  return Number.isFinite(fallbackCount) ? Math.max(0, Math.floor(fallbackCount)) : 0;
}

// Every alert the engine raises (risk stop, consecutive-loss alert, ladder
// failure) is spoken once.
export function getAlertSpeechRepeatCount(_type) {
  return 1;
}

export function buildLadderFailureSpeech(strategyName) {
  const name = strategyName === null || strategyName === undefined ? "" : String(strategyName).trim();
  return `${name || "策略"}爆掉了`;
}

// An alert without a repeat count stays silent.
export function shouldPlayAlertAudio(alert, soundEnabled = true) {
  return soundEnabled !== false && normalizeSpeechRepeatCount(alert?.speechRepeatCount, 0) > 0;
}
