// What the live bridge reads from a platform adapter and keeps in the
// workspace: which snapshots belong to the adapter's page, what changed on
// the page between two readings, the adapter telemetry record and the
// account history. Pure functions over plain records.
import { latestDrawIssue } from "../core/workspace-editing.js";
import { withoutRehearsalDraws } from "../offline/engine.js";
import { compareIssues, isDigitIssue, issuesAhead, previousIssue, sameIssue } from "../shared/issue.js";
import { livePlanMayBeOnPlatform } from "../shared/dispatch.js";
import { isObject, listOf, textOf } from "../shared/values.js";

export const MAX_ACCOUNT_HISTORY = 500;
export const MAX_TELEMETRY_LOGS = 100;
// More rounds than a one-minute game draws in a week; one day's turn of
// date-led issues (…0480, then …0001 of the next day) stays well within it.
export const MAX_DRAW_JUMP = 10_000n;

const ACCOUNT_FIGURES = ["balance", "historicalFlow", "historicalWin", "currentFlow", "currentWin"];
const ACCOUNT_KEYS = ["issue", ...ACCOUNT_FIGURES, "account"];

function call(adapter, method, ...args) {
  try {
    return typeof adapter?.[method] === "function" ? adapter[method](...args) : undefined;
  } catch {
    return undefined;
  }
}

// The host of an address in lower case (port included), or null when the
// address does not parse.
export function addressHost(address) {
  try {
    return new URL(textOf(address)).host.toLowerCase();
  } catch {
    return null;
  }
}

// Whether a snapshot comes from the adapter's own page: one without an
// address does; one whose address does not parse does not; otherwise its
// host must be among the adapter's allowed hosts, or, when the adapter names
// none, equal its target host (or the adapter has no target host).
export function snapshotBelongsTo(snapshot, adapter) {
  const url = textOf(snapshot?.url).trim();
  if (!url) return true;
  const host = addressHost(url);
  if (host === null) return false;
  const allowed = call(adapter, "getAllowedHosts");
  const hosts = allowed instanceof Set ? allowed : new Set(listOf(allowed));
  if (hosts.size > 0) return hosts.has(host);
  const target = textOf(adapter?.targetHost ?? call(adapter, "getTargetHost")).toLowerCase();
  return !target || host === target;
}

// What changed on the page between two page states. With `countdown`, a new
// countdown text alone counts as a round change (background workspaces).
export function pageChanges(before, after, { countdown = false } = {}) {
  const was = isObject(before) ? before : {};
  const now = isObject(after) ? after : {};
  const round = (page) => (isObject(page.roundStatus) ? page.roundStatus : {});
  const draw = textOf(was.latestDraw?.issue) !== textOf(now.latestDraw?.issue);
  const account = JSON.stringify(was.latestAccount ?? null) !== JSON.stringify(now.latestAccount ?? null);
  const roundChanged =
    textOf(round(was).issue) !== textOf(round(now).issue) ||
    textOf(round(was).phase) !== textOf(round(now).phase) ||
    (countdown && textOf(round(was).countdown) !== textOf(round(now).countdown));
  const login = was.loginState !== now.loginState || was.loggedIn !== now.loggedIn || was.domReadable !== now.domReadable;
  return { draw, account, round: roundChanged, login, any: draw || account || roundChanged || login };
}

// The draw a page reading brings to the workspace, or null: a draw new on
// the page that the workspace holds already (its page may have made up a
// missing plan), or the page's draw that the workspace has not taken in and
// that is later than its latest (a signed-out page shows the draw before the
// user logs in, and it does not change at the login). A page gone back to an
// older draw (a cached page, a reload) brings nothing: taking it in would
// skip the plans of the open round and plan for a round already drawn.
// Made-up rehearsal draws do not count: the page's draws replace them.
export function drawToIngest(result, changes, state) {
  if (result?.ok !== true || !isObject(result.draw)) return null;
  const issue = result.draw.issue;
  const real = isObject(state?.offline) ? { ...state, offline: withoutRehearsalDraws(state.offline) } : state;
  if (listOf(real.offline.drawHistory).some((entry) => sameIssue(entry?.issue, issue))) return changes?.draw ? result.draw : null;
  const latest = latestDrawIssue(real);
  return !latest || compareIssues(issue, latest) > 0 ? result.draw : null;
}

// Why a page's draw new to the workspace does not fit the page's round, or
// "": with a round on the page the draw must be the one before it; without
// one it must not be past the last round the page showed. A misread draw line
// or a lying page would otherwise put the history far ahead, and every real
// draw after it would be dropped as older.
export function drawOutsideRound(result, state) {
  const issue = textOf(result?.draw?.issue).trim();
  if (!issue || listOf(state?.offline?.drawHistory).some((entry) => sameIssue(entry?.issue, issue))) return "";
  const shown = textOf(result?.roundStatus?.issue).trim();
  if (isDigitIssue(shown)) {
    const drawn = previousIssue(shown);
    return sameIssue(issue, drawn) ? "" : `页面当前为 ${shown} 期，读到的开奖 ${issue} 期不是上一期 ${drawn}，未采用`;
  }
  const known = textOf(state?.adapter?.pageState?.roundStatus?.issue).trim();
  if (isDigitIssue(known) && compareIssues(issue, known) > 0) return `读到的开奖 ${issue} 期晚于页面当前的 ${known} 期，未采用`;
  return "";
}

// Why a page's draw is too far ahead of the workspace's latest real draw to
// be taken on one reading, or "": another game shown in the window, a demo
// round or a page that lies consistently shows a round and its draw that fit
// each other, and once taken every real draw after it would be dropped as
// older. The live bridge keeps such a draw aside and takes the draw right
// after it when the page shows that next. A workspace without real draws
// has nothing to judge by.
export function drawFarAhead(result, state) {
  const issue = textOf(result?.draw?.issue).trim();
  const offline = isObject(state?.offline) ? withoutRehearsalDraws(state.offline) : null;
  const latest = offline ? latestDrawIssue({ offline }) : "";
  const ahead = issue && latest ? issuesAhead(latest, issue) : null;
  if (ahead === null || ahead <= MAX_DRAW_JUMP) return "";
  if (liveOrderAwaitsDraw(state)) return `读到的开奖 ${issue} 期与最近的真实开奖 ${latest} 期相距过远，且有真实订单尚待开奖结算，不予采用`;
  return `读到的开奖 ${issue} 期与最近的真实开奖 ${latest} 期相距过远，暂不采用；页面接着开出下一期后再采用`;
}

// A live order that may be on the platform and waits for its draw: a far
// sequence is never taken over it, however long the page goes on with it,
// since every real draw after it would be dropped as older and the order
// never settled.
export function liveOrderAwaitsDraw(state) {
  const runtimes = isObject(state?.offline?.runtimes) ? Object.values(state.offline.runtimes) : [];
  return runtimes.some((runtime) => isObject(runtime) && livePlanMayBeOnPlatform(runtime.pending));
}

// The adapter telemetry of a workspace after a page reading; the fields the
// adapter does not describe keep their previous values.
export function adapterTelemetry(previous, adapter) {
  const before = isObject(previous) ? previous : {};
  const connection = call(adapter, "getConnectionState") ?? {};
  const page = call(adapter, "getPageState") ?? null;
  const logs = call(adapter, "getLogs", { limit: MAX_TELEMETRY_LOGS });
  return {
    ...before,
    kind: textOf(adapter?.kind) || "platform-adapter",
    mode: "live-readonly",
    source: textOf(connection.source) || "remote-page",
    loggedIn: page?.loggedIn === true,
    loginState: textOf(page?.loginState) || "unknown",
    domReadable: page?.domReadable === true,
    connectionState: textOf(connection.state) || "unknown",
    sessionKey: textOf(connection.sessionKey ?? page?.sessionKey),
    lastSyncAt: connection.lastSyncAt ?? null,
    lastError: call(adapter, "getLastError") ?? null,
    pageState: page,
    logs: listOf(logs).slice(0, MAX_TELEMETRY_LOGS),
  };
}

function figure(value) {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

// The account history entry of a page reading, or null without an account.
export function accountHistoryEntry(page, observedAt) {
  const account = page?.latestAccount;
  if (!isObject(account)) return null;
  const entry = { issue: textOf(account.issue) || textOf(page?.roundStatus?.issue) };
  for (const key of ACCOUNT_FIGURES) entry[key] = figure(account[key]);
  entry.account = textOf(account.account);
  entry.observedAt = observedAt;
  return entry;
}

function sameAccountReading(a, b) {
  return ACCOUNT_KEYS.every((key) => (a?.[key] ?? null) === (b?.[key] ?? null));
}

// The history with the entry in front (newest first, 500 kept); the same
// list when there is no entry or an equal reading is already listed.
export function withAccountEntry(history, entry) {
  const list = listOf(history);
  if (!entry || list.some((known) => sameAccountReading(known, entry))) return list;
  return [entry, ...list].slice(0, MAX_ACCOUNT_HISTORY);
}
