// Taking over a save of the former browser extension: its strategies (all as
// rehearsal strategies), their statistics, the draw history, the logs and a
// safe set of run settings become parts of a desktop workspace; what cannot be
// resumed (account history, historical plans, the last page snapshot) is kept
// as an archive. Web sessions and plans waiting to be sent are never resumed.
import { toText as textOf } from "../shared/parser.js";
import { MAX_DRAW_HISTORY, MAX_LOG_ENTRIES, hasOwnKey, isPlayId } from "../shared/constants.js";
import { normalizeHistoryDigits } from "../shared/draw-history.js";
import { toFiniteNumber } from "../shared/math.js";
import { createRuntime } from "../shared/strategy.js";
import { firstGiven, normalizeCodesForPlay, readInteger } from "../shared/strategy-codes.js";
import { MAX_ACCOUNT_HISTORY, MAX_ARCHIVED_REVIEW_PLANS } from "../shared/state.js";
import { isObject, copyJson, listOf } from "../shared/values.js";

export const LEGACY_SOURCE = "chrome-extension";

const RECOGNISED_KEYS = ["version", "runtimeVersion", "runtimes", "accountHistory", "historicalPlans"];

const ACCEPTED_TYPES = new Set([
  "follow-size",
  "follow-parity",
  "exclude-random",
  "random-digit-set",
  "random-subset",
  "custom-set",
  "trend-monitor",
  "cross-omission",
  "alternate-set",
  "recipe-rotation",
]);

const FOLLOW_TYPES = new Set(["follow-category", "follow-size", "follow-parity"]);

const PARITY_IDS = {
  "follow-hundreds": "follow-parity-hundreds",
  "follow-tens": "follow-parity-tens",
  "follow-units": "follow-parity-units",
};

const DRAW_ISSUE = /^[0-9]{1,8}$/;

function count(value) {
  return readInteger(value, 0, 0);
}

function amount(value) {
  return toFiniteNumber(value, 0);
}

export function isLegacyExtensionState(value) {
  return isObject(value) && Array.isArray(value.strategies) && RECOGNISED_KEYS.some((key) => hasOwnKey(value, key));
}

function createIdRegistry() {
  const taken = new Set();
  return (candidate) => {
    const base = textOf(candidate).trim() || "strategy";
    let id = base;
    for (let n = 2; taken.has(id); n += 1) id = `${base}-${n}`;
    taken.add(id);
    return id;
  };
}

function followName(name, word) {
  const base = textOf(name).trim() || "跟随策略";
  return base.includes("单双大小") ? base.replace("单双大小", word) : `${base}（${word}）`;
}

function followHalves(strategy, otherIds, takeId) {
  const formerId = textOf(strategy.id).trim();
  const root = formerId || "follow";
  const sizeId = otherIds.has(root) ? `${root}-size` : root;
  let parityId = PARITY_IDS[formerId] ?? `${root}-parity`;
  if (otherIds.has(parityId)) parityId = `${parityId}-imported`;
  const shared = {
    ...copyJson(strategy),
    maxRounds: count(strategy.maxRounds),
    enabled: strategy.enabled === true,
    executionMode: "rehearsal",
  };
  return [
    { ...shared, type: "follow-size", id: takeId(sizeId), name: followName(strategy.name, "大小") },
    { ...shared, type: "follow-parity", id: takeId(parityId), name: followName(strategy.name, "单双") },
  ];
}

function writeCodes(strategy, key, value) {
  const codes = normalizeCodesForPlay(value ?? [], strategy.play);
  strategy[key] = codes;
  strategy[`${key}Text`] = codes.join(" ");
}

function normalizeStrategyCodes(strategy) {
  const { type } = strategy;
  if (type === "custom-set" || type === "trend-monitor") {
    writeCodes(strategy, "codes", firstGiven(strategy.codes, strategy.codesText));
  } else if (type === "cross-omission") {
    writeCodes(strategy, "crossCodesA", firstGiven(strategy.crossCodesA, strategy.crossCodesAText));
    writeCodes(strategy, "crossCodesB", firstGiven(strategy.crossCodesB, strategy.crossCodesBText));
  } else if (type === "alternate-set") {
    const sideA = firstGiven(strategy.alternateCodesA, strategy.alternateCodesAText, strategy.crossCodesA, strategy.crossCodesAText);
    const sideB = firstGiven(strategy.alternateCodesB, strategy.alternateCodesBText, strategy.crossCodesB, strategy.crossCodesBText);
    writeCodes(strategy, "alternateCodesA", sideA);
    writeCodes(strategy, "alternateCodesB", sideB);
  }
  if (type === "trend-monitor" && !["positive", "reverse"].includes(strategy.monitorDirection)) {
    strategy.monitorDirection = strategy.monitorMode === "streak" ? "reverse" : "positive";
  }
}

function keptStrategy(strategy, takeId) {
  const copy = copyJson(strategy);
  const id = takeId(copy.id);
  Object.assign(copy, {
    id,
    name: textOf(copy.name).trim() || id || "导入策略",
    enabled: copy.enabled === true,
    executionMode: "rehearsal",
    maxRounds: count(copy.maxRounds),
    ladder: Array.isArray(copy.ladder) && copy.ladder.length > 0 ? copy.ladder : [1],
    onLadderEnd: copy.onLadderEnd === "stop" ? "stop" : "reset",
  });
  normalizeStrategyCodes(copy);
  return copy;
}

function migrateStrategies(saved) {
  const source = listOf(saved.strategies).filter(isObject);
  const otherIds = new Set(
    source.filter((strategy) => !FOLLOW_TYPES.has(strategy.type)).map((strategy) => textOf(strategy.id).trim()),
  );
  const takeId = createIdRegistry();
  const strategies = [];
  const removedStrategyIds = [];
  const drop = (strategy) => {
    const id = textOf(strategy.id).trim();
    if (id) removedStrategyIds.push(id);
  };
  for (const strategy of source) {
    if (strategy.type === "follow-category") strategies.push(...followHalves(strategy, otherIds, takeId));
    else if (ACCEPTED_TYPES.has(strategy.type) && isPlayId(strategy.play)) strategies.push(keptStrategy(strategy, takeId));
    else drop(strategy);
  }
  return { strategies, removedStrategyIds };
}

function migratedRuntime(saved, bucketKey, importedAt) {
  const runtime = createRuntime();
  const rounds = count(saved.rounds);
  const wins = Math.min(count(saved.wins), rounds);
  const consecutiveLosses = count(saved.consecutiveLosses);
  runtime.statistics[bucketKey] = {
    ...runtime.statistics[bucketKey],
    rounds,
    wins,
    losses: Math.min(count(saved.losses), rounds - wins),
    ladderFailures: count(saved.ladderFailures),
    grossWinPoints: amount(saved.grossWinPoints),
    winPoints: amount(saved.winPoints),
    net: amount(saved.net),
    totalStaked: amount(saved.totalStaked),
    consecutiveLosses,
    maxConsecutiveLosses: Math.max(count(saved.maxConsecutiveLosses), consecutiveLosses),
    lastSettlement: null,
  };
  runtime.legacyImported = {
    source: LEGACY_SOURCE,
    mode: bucketKey,
    sourceRunRounds: count(saved.runRounds),
    sourceStep: count(saved.step),
    sourceWinPoints: amount(saved.winPoints),
    sourceImportedAt: importedAt,
  };
  return runtime;
}

function migrateRuntimes(saved, strategyIds, bucketKey, importedAt) {
  const runtimes = {};
  const unassignedRuntimeIds = [];
  const savedRuntimes = isObject(saved.runtimes) ? saved.runtimes : {};
  for (const [id, runtime] of Object.entries(savedRuntimes)) {
    if (!strategyIds.has(id)) {
      unassignedRuntimeIds.push(id);
      continue;
    }
    Object.defineProperty(runtimes, id, {
      value: migratedRuntime(isObject(runtime) ? runtime : {}, bucketKey, importedAt),
      writable: true,
      enumerable: true,
      configurable: true,
    });
  }
  return { runtimes, unassignedRuntimeIds };
}

function migrateDraws(list) {
  const draws = [];
  const seen = new Set();
  for (const entry of listOf(list)) {
    if (draws.length >= MAX_DRAW_HISTORY) break;
    if (!isObject(entry)) continue;
    const issue = textOf(entry.issue).trim();
    const digits = Array.isArray(entry.digits) ? normalizeHistoryDigits(entry.digits) : null;
    if (!DRAW_ISSUE.test(issue) || !digits || seen.has(issue)) continue;
    seen.add(issue);
    draws.push({ issue, digits, sum: digits[0] + digits[1] + digits[2], time: textOf(entry.time) });
  }
  return draws;
}

function oddsValue(value, fallback) {
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}

function migrateSettings(given) {
  const settings = isObject(given) ? given : {};
  const odds = isObject(settings.odds) ? settings.odds : {};
  return {
    bankroll: amount(settings.bankroll),
    stopLoss: amount(settings.stopLoss),
    takeProfit: amount(settings.takeProfit),
    maxRoundCost: amount(settings.maxRoundCost),
    maxConsecutiveLosses: count(settings.maxConsecutiveLosses),
    payoutMode: settings.payoutMode === "net" ? "net" : "gross",
    odds: { one: oddsValue(odds.one, 9.8), two: oddsValue(odds.two, 98), three: oddsValue(odds.three, 980) },
    maxCodesPerCommand: count(settings.maxCodesPerCommand) || 40,
    maxCommandLength: count(settings.maxCommandLength) || 700,
    engineRunning: false,
    armed: false,
    dryRun: true,
    offlineOnly: true,
    runMode: "mock-auto",
    selectors: {},
  };
}

function copyOrNull(value) {
  return isObject(value) ? copyJson(value) : null;
}

export function migrateLegacyExtensionState(saved = {}) {
  if (!isLegacyExtensionState(saved)) throw new Error("不是可识别的旧浏览器扩展配置或状态文件");
  const importedAt = new Date().toISOString();
  const { strategies, removedStrategyIds } = migrateStrategies(saved);
  if (strategies.length === 0) throw new Error("旧配置中没有可迁移的策略");

  const sourceWasDryRun = !(isObject(saved.settings) && saved.settings.dryRun === false);
  const strategyIds = new Set(strategies.map((strategy) => strategy.id));
  const { runtimes, unassignedRuntimeIds } = migrateRuntimes(
    saved,
    strategyIds,
    sourceWasDryRun ? "rehearsal" : "live",
    importedAt,
  );
  const drawHistory = migrateDraws(saved.drawHistory);
  const logs = copyJson(listOf(saved.logs).slice(0, MAX_LOG_ENTRIES));
  const report = {
    sourceVersion: textOf(saved.runtimeVersion).trim() || textOf(saved.version).trim() || "unknown",
    strategyCount: strategies.length,
    drawCount: drawHistory.length,
    sourceWasDryRun,
    removedStrategyIds,
    unassignedRuntimeIds,
  };
  const page = isObject(saved.page) ? saved.page : {};
  const legacyArchive = {
    source: LEGACY_SOURCE,
    sourceVersion: report.sourceVersion,
    importedAt,
    accountHistory: copyJson(listOf(saved.accountHistory).slice(0, MAX_ACCOUNT_HISTORY)),
    historicalPlans: copyJson(listOf(saved.historicalPlans).slice(0, MAX_ARCHIVED_REVIEW_PLANS)),
    pageSnapshot: {
      latestDraw: drawHistory[0] ? copyJson(drawHistory[0]) : null,
      latestAccount: copyOrNull(page.latestAccount),
      roundStatus: copyOrNull(page.roundStatus),
    },
    report: copyJson(report),
  };
  return { settings: migrateSettings(saved.settings), strategies, runtimes, drawHistory, logs, legacyArchive, report };
}
