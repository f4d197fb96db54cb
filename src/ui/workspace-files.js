// The files the settings tab offers: the configuration (which can be
// imported again), all data of a workspace, and the settlement CSV; and what
// an import would replace.
import { CURRENT_STATE_VERSION } from "../shared/version.js";
import { isObject, listOf, textOf } from "../shared/values.js";
import { summarizeReviewPlans } from "../shared/dispatch.js";
import { roundToCents, toFiniteNumber } from "../shared/math.js";

const FILE_PREFIX = "Zarn统一控制台";

export const exportFileNames = (profileId) => ({
  config: `${FILE_PREFIX}-${profileId}-配置.json`,
  data: `${FILE_PREFIX}-${profileId}-完整数据.json`,
  csv: `${FILE_PREFIX}-${profileId}-演练记录.csv`,
});

export function configExportText(state) {
  const offline = state?.offline ?? {};
  return JSON.stringify(
    { version: CURRENT_STATE_VERSION, profileId: state?.profileId, settings: offline.settings, strategies: listOf(offline.strategies) },
    null,
    2,
  );
}

const CONFIG_KEYS = ["version", "profileId", "settings", "strategies"];

// The full data export: what buildWorkspaceExport writes.
function isOwnDataExport(parsed) {
  return Number.isInteger(parsed.schemaVersion) && isObject(parsed.profile) && typeof parsed.exportedAt === "string" && Array.isArray(parsed.strategies);
}

// The configuration file this console exports carries a version, and its
// full data export an account history, either of which alone would make it
// look like a save of the former browser extension: each is imported as
// what it is, its settings and strategies.
export function importableConfig(parsed) {
  if (!isObject(parsed)) return parsed;
  const keys = Object.keys(parsed);
  const ownConfig = typeof parsed.profileId === "string" && Number.isInteger(parsed.version) && keys.every((key) => CONFIG_KEYS.includes(key));
  return ownConfig || isOwnDataExport(parsed) ? { settings: parsed.settings, strategies: parsed.strategies } : parsed;
}

const CSV_HEADER = ["页面", "策略名称", "期号", "模式", "结果", "实际赢分", "净分", "成本", "时间"];
const PLAIN_NUMBER = /^-?\d+(\.\d+)?$/;
// A text cell that a spreadsheet program would read as a formula.
const FORMULA_START = /^[=+\-@\t\r]/;

function csvCell(value) {
  let text = textOf(value);
  if (FORMULA_START.test(text) && !PLAIN_NUMBER.test(text)) text = `'${text}`;
  return `"${text.replaceAll('"', '""')}"`;
}

// An amount to the cent, as a plain number a spreadsheet reads.
function amount(value) {
  return roundToCents(toFiniteNumber(value, 0)) + 0;
}

// Every settlement of every strategy, in list order; a byte-order mark so
// spreadsheet programs read the Chinese text, rows joined by CRLF.
export function settlementCsvText(state) {
  const offline = state?.offline ?? {};
  const rows = [CSV_HEADER];
  for (const strategy of listOf(offline.strategies)) {
    if (!isObject(strategy)) continue;
    const id = textOf(strategy.id);
    const runtime = Object.hasOwn(offline.runtimes ?? {}, id) ? offline.runtimes[id] : null;
    for (const entry of listOf(runtime?.settlementHistory)) {
      if (!isObject(entry)) continue;
      rows.push([
        state.profileName,
        strategy.name,
        entry.issue,
        entry.executionMode === "live" ? "真实" : "演练",
        entry.hit === true ? "命中" : "未中",
        amount(entry.gross),
        amount(entry.net),
        amount(entry.cost),
        entry.time,
      ]);
    }
  }
  return `\uFEFF${rows.map((row) => row.map(csvCell).join(",")).join("\r\n")}`;
}

// What importing a configuration would drop from this workspace: strategy
// records, ledger receipts and plans awaiting review.
export function importLosses(state) {
  const offline = state?.offline ?? {};
  const recorded = Object.values(offline.runtimes ?? {}).filter(
    (runtime) => isObject(runtime) && (listOf(runtime.settlementHistory).length > 0 || isObject(runtime.pending)),
  ).length;
  const plans = [
    ...Object.values(offline.runtimes ?? {}).map((runtime) => runtime?.pending),
    ...listOf(state?.legacyImport?.historicalPlans),
  ];
  return {
    strategies: listOf(offline.strategies).length,
    recorded,
    receipts: listOf(state?.dispatch?.receipts).length,
    reviews: summarizeReviewPlans(plans).count,
  };
}

export function importConfirmMessage(losses) {
  const parts = [`${losses.strategies} 个策略`];
  if (losses.recorded > 0) parts.push(`${losses.recorded} 个策略的运行记录`);
  if (losses.receipts > 0) parts.push(`${losses.receipts} 条回执`);
  if (losses.reviews > 0) parts.push(`${losses.reviews} 项待核对计划`);
  return `导入会替换当前配置的${parts.join("、")}；导入后工作区保持停止和演练状态，不会恢复真实授权。`;
}

export function importWouldReplace(losses) {
  return losses.strategies > 0 || losses.recorded > 0 || losses.receipts > 0 || losses.reviews > 0;
}
