// The render key: one JSON text of everything the screens show. A render
// whose key equals the last one does nothing, so snapshots that arrive every
// two seconds do not rebuild unchanged screens.
import { isObject, listOf } from "../shared/values.js";
import { getLiveScheduleWindow } from "../shared/live-schedule.js";
import { isVerifiedAdapterPage } from "./page-status.js";

const SETTINGS_IN_KEY = [
  "engineRunning",
  "autoAdvance",
  "autoAdvanceUnlocked",
  "liveExecutionAuthorized",
  "dryRun",
  "simulationSource",
  "armed",
  "requireOpen",
  "requireReceipt",
  "soundAlerts",
  "stopLoss",
  "takeProfit",
  "postDrawDelaySeconds",
  "liveSchedule",
];

const STRATEGY_FIELDS = [
  "id", "name", "type", "enabled", "executionMode", "play", "position", "pair", "baseStake", "ladder", "maxRounds",
  "onLadderEnd", "monitorEnabled", "monitorMode", "monitorScope", "commandTemplate", "codes", "codesText",
  "recipeLadderLevels", "recipeMissesPerLevel", "rotation",
  // what the strategy cards show besides
  "monitorGroupId", "monitorBaseName", "monitorUnionScope", "monitorDirection", "triggerThreshold", "betPositions",
  "randomDigitCount", "randomCodeCount", "excludeLastDrawDigit", "crossCodesA", "crossCodesB", "alternateCodesA",
  "alternateCodesB", "alternateBaseStakeA", "alternateBaseStakeB", "alternateLadderA", "alternateLadderB",
  "alternateSwitchMode", "alternateSwitchLossesA", "alternateSwitchLossesB", "alternateOmissionWait",
];

// The runtime's level, stop, side and monitor figures on the strategy cards.
const RUNTIME_FIELDS = [
  "step", "runRounds", "consecutiveLosses", "ladderFailures", "stopped", "stopReason", "alternateSide",
  "alternateLossStreak", "alternateWinStreak", "alternateAwaitingOmission", "monitorResetIssue",
];
const MONITOR_STATUS_FIELDS = ["sampleSize", "latestIssue", "maxCount", "groupCount", "omissionCount", "threshold", "direction"];

function pick(record, fields) {
  return fields.map((field) => (isObject(record) ? (record[field] ?? null) : null));
}

function strategyPart(strategy) {
  const recipes = listOf(strategy?.recipes).map((recipe) => pick(recipe, ["number", "name", "sourceCount", "delaySeconds"]));
  return [...pick(strategy, STRATEGY_FIELDS), recipes];
}

function runtimePart(id, runtime) {
  return [
    id,
    pick(runtime?.pending, [
      "id", "targetIssue", "executionMode", "dispatchStatus", "dispatchDetail", "roundCost", "alternateSide",
      "requiresReview", "archiveStatus", "dispatchShortfall",
    ]),
    pick(runtime, RUNTIME_FIELDS),
    pick(runtime?.monitorStatus, MONITOR_STATUS_FIELDS),
    pick(runtime?.monitorCampaign, ["settledRounds", "maxRounds"]),
    runtime?.statistics ?? null,
    runtime?.recipeRotation ?? null,
    runtime?.ladderMisses ?? null,
    runtime?.lastSettlement ?? null,
    runtime?.lastActivity ?? null,
    listOf(runtime?.activityHistory).length,
  ];
}

function adapterPart(adapter) {
  if (!adapter) return null;
  const connection = adapter.getConnectionState?.() ?? {};
  const page = adapter.getPageState?.() ?? {};
  return [
    connection.source, connection.state, page.loggedIn ?? adapter.loggedIn ?? null,
    page.pageKind, page.readState, page.loginState, page.domReadable,
    page.latestDraw ?? null, page.latestAccount ?? null, page.roundStatus ?? null,
    adapter.getLastError?.()?.message ?? null,
  ];
}

// What the live panel, plan queue and inspector show beyond the above: the
// workspace's adapter telemetry and recovery, the stop reason, the plans'
// review and batch state, the historical plans, the active catalogue entry
// (an edited subtitle or address shows at once) and the page tabs of the
// background workspaces (online, running).
const TELEMETRY_FIELDS = ["source", "connectionState", "loginState", "lastSyncAt", "externalRequestCount", "submissionCount"];
const PLAN_REVIEW_FIELDS = ["requiresReview", "archiveStatus", "reconcileAttempts", "batchProgress", "receipt"];

function backgroundPart(backgroundContexts) {
  const contexts = backgroundContexts instanceof Map ? [...backgroundContexts.values()] : [];
  return contexts.map((context) => [
    context.profileId,
    isVerifiedAdapterPage(context.adapter),
    context.controller?.state?.offline?.settings?.engineRunning === true,
  ]);
}

function livePart({ appState, profileCatalog, profileId, backgroundContexts }) {
  const telemetry = appState?.adapter ?? {};
  const offline = appState?.offline ?? {};
  const entry = listOf(profileCatalog).find((profile) => profile?.id === profileId) ?? null;
  return [
    pick(telemetry, TELEMETRY_FIELDS),
    telemetry.lastError?.message ?? null,
    telemetry.pageState?.dataSource ?? null,
    listOf(telemetry.logs).length,
    listOf(telemetry.logs)[0]?.time ?? null,
    pick(appState?.recovery, ["status", "lastError"]),
    offline.engineStopReason ?? null,
    Object.values(offline.runtimes ?? {}).map((runtime) => pick(runtime?.pending, PLAN_REVIEW_FIELDS)),
    listOf(appState?.legacyImport?.historicalPlans).map((plan) => pick(plan, ["id", "dispatchStatus", "archiveStatus"])),
    listOf(appState?.events).length,
    pick(entry, ["name", "subtitle", "loginUrl", "enabled"]),
    backgroundPart(backgroundContexts),
  ];
}

export function computeRenderKey({ profileId, engineTransition, controller, platformAdapter, appState, profileCatalog, backgroundContexts }) {
  const offline = appState?.offline ?? {};
  const receipts = listOf(appState?.dispatch?.receipts);
  return JSON.stringify([
    profileId,
    engineTransition,
    controller?.stopPending === true,
    adapterPart(platformAdapter),
    pick(offline.settings, SETTINGS_IN_KEY),
    // the settings tab says whether the run window is open now
    offline.settings?.liveSchedule?.enabled === true ? getLiveScheduleWindow(offline.settings.liveSchedule).active : null,
    offline.liveSession ?? null,
    offline.session ?? null,
    listOf(offline.strategies).map(strategyPart),
    Object.entries(offline.runtimes ?? {}).map(([id, runtime]) => runtimePart(id, runtime)),
    receipts.length,
    receipts[0] ?? null,
    listOf(appState?.events).slice(0, 8).map((event) => pick(event, ["type", "status", "issue", "strategyId", "sound", "detail"])),
    listOf(offline.alerts).slice(0, 8).map((alert) => pick(alert, ["id", "type", "issue", "detail"])),
    livePart({ appState, profileCatalog, profileId, backgroundContexts }),
  ]);
}
