// The vocabulary of the three-digit draw game. Every value here is frozen all
// the way down, and every lookup by a key that comes from outside (a play id,
// a pair id, a run mode) checks own properties only, so "toString" or
// "__proto__" is just an unknown key.

import { APP_BUILD_VERSION, CURRENT_STATE_VERSION } from "./version.js";
import { deepFreeze } from "./values.js";

export { APP_BUILD_VERSION, CURRENT_STATE_VERSION };

export function hasOwnKey(record, key) {
  return record != null && typeof key === "string" && Object.prototype.hasOwnProperty.call(record, key);
}

export const PLAY_META = deepFreeze({
  one: { label: "一定", codeLength: 1, universe: 10, odds: 9.8 },
  two: { label: "二定", codeLength: 2, universe: 100, odds: 98 },
  three: { label: "三定", codeLength: 3, universe: 1000, odds: 980 },
});

export const POSITION_LABELS = deepFreeze(["百", "十", "个"]);

export const PAIR_POSITIONS = deepFreeze({
  front: { label: "前", indexes: [0, 1], title: "百十" },
  cross: { label: "百个", indexes: [0, 2], title: "百个" },
  back: { label: "后", indexes: [1, 2], title: "十个" },
});

export const DEFAULT_PAIR_ID = "front";

export const FOLLOW_DIGITS = deepFreeze({
  小: [0, 1, 2, 3, 4],
  大: [5, 6, 7, 8, 9],
  单: [1, 3, 5, 7, 9],
  双: [0, 2, 4, 6, 8],
});

export const RUN_MODES = deepFreeze({
  "mock-auto": { label: "自动演练", resultSource: "generated" },
});

export const DEFAULT_RUN_MODE = "mock-auto";

export const DEFAULT_SETTINGS = deepFreeze({
  engineRunning: false,
  runMode: DEFAULT_RUN_MODE,
  simulationSource: "zarn-online",
  autoAdvance: false,
  autoAdvanceUnlocked: false,
  dryRun: true,
  armed: false,
  offlineOnly: true,
  payoutMode: "gross",
  odds: { one: 9.8, two: 98, three: 980 },
  bankroll: 10000,
  stopLoss: 1000,
  takeProfit: 1000,
  maxRoundCost: 500,
  maxConsecutiveLosses: 0,
  lossAlertThreshold: 3,
  soundAlerts: true,
  requireOpen: false,
  requireReceipt: false,
  postDrawDelaySeconds: 8,
  receiptTimeoutMs: 0,
  sendDelayMs: 0,
  maxCodesPerCommand: 40,
  maxCommandLength: 700,
  liveSchedule: { enabled: false, startTime: "09:00", stopTime: "18:00", timeZone: "Asia/Shanghai" },
  zarnSchedule: {
    cycleSeconds: 210,
    restStart: "19:00",
    restEnd: "19:30",
    timeZone: "Asia/Shanghai",
    safetySeconds: 2,
  },
  selectors: { result: "", messages: "", input: "", send: "" },
});

export const MAX_LOG_ENTRIES = 500;
export const MAX_DRAW_HISTORY = 500;
export const DEFAULT_STRATEGIES = deepFreeze([]);

// The play's metadata, or null for anything that is not one of the three plays.
export function getPlayMeta(play) {
  return hasOwnKey(PLAY_META, play) ? PLAY_META[play] : null;
}

export function isPlayId(play) {
  return hasOwnKey(PLAY_META, play);
}

// An unknown pair id reads as the front pair.
export function normalizePairId(pairId) {
  return hasOwnKey(PAIR_POSITIONS, pairId) ? pairId : DEFAULT_PAIR_ID;
}

export function getPairPosition(pairId) {
  return PAIR_POSITIONS[normalizePairId(pairId)];
}

export function normalizeRunMode(value) {
  return hasOwnKey(RUN_MODES, value) ? value : DEFAULT_RUN_MODE;
}
