// The page executor composed the way the native bridge composes it: the
// execution wrapper called with the page's global object, the execution id
// and an async function whose body binds `const payload` and then runs the
// executor's text, the marker line after it; then the page's result store
// polled until the record is no longer pending, and the record removed.
// (execution-bridge-scripts.test.js runs the bridge's own composition.)
import { readFileSync } from "node:fs";
import { composePageScript } from "../../native/tools/compose-page-script.js";
import { buildZarnExecution } from "../../src/adapters/zarn-live-execution.js";
import { DEFAULT_LIVE_AUTHORIZATION_WORD } from "../../src/shared/live-authorization.js";
import { APP_BUILD_VERSION } from "../../src/shared/version.js";
import { useFakePlatform } from "./snapshot-harness.js";

export const EXECUTOR_SCRIPT = composePageScript("executor.js");
// Placed into every page of a platform window before the page's own scripts.
export const ORDER_REQUEST_HOOK_SCRIPT = composePageScript("order-request-hook.js");
const WRAPPER = composePageScript("execution-wrapper.js").trim();
const RESULTS = composePageScript("execution-results.js").trim();
export const MARKERS = readFileSync(new URL("../../native/page-scripts/execution-markers.txt", import.meta.url), "utf8").trim();
const POLL_PAUSE_MS = 60;

// The executor's sections without its entry. A test body placed after them
// calls them directly, in the same composition, and returns its own JSON text.
export const EXECUTOR_SECTIONS = EXECUTOR_SCRIPT.slice(0, EXECUTOR_SCRIPT.lastIndexOf("\n// ==== Entry"));

let executions = 0;

export function executionScript(payload, id, body = EXECUTOR_SCRIPT) {
  return `(${WRAPPER})(globalThis,${JSON.stringify(id)},async()=>{const payload=${JSON.stringify(payload)};\n${body}\n})\n// ${MARKERS}`;
}

export function resultPollScript(id) {
  return `(${RESULTS})(${JSON.stringify(id)},false)`;
}

export function resultRemovalScript(id) {
  return `(${RESULTS})(${JSON.stringify(id)},true)`;
}

// Hands the script to the page and polls its record; the done value parsed,
// a failed record thrown as its error text.
export async function runExecution(page, payload, { body = EXECUTOR_SCRIPT, timeoutMs = 60000 } = {}) {
  executions += 1;
  const id = `exec-${Date.now()}-${executions}`;
  await page.evaluate(executionScript(payload, id, body));
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const record = JSON.parse(await page.evaluate(resultPollScript(id)));
    if (record === null) throw new Error("真实页面执行状态丢失，页面可能已刷新");
    if (record.status !== "pending") await page.evaluate(resultRemovalScript(id));
    if (record.status === "done") return JSON.parse(record.value);
    if (record.status === "failed") throw new Error(record.error);
    await page.waitForTimeout(POLL_PAUSE_MS);
  }
  throw new Error("真实页面执行脚本超时，未返回结果");
}

// Runs a test body after the executor's sections; the body returns a value
// that is handed back parsed.
export function runSections(page, payload, body, options = {}) {
  return runExecution(page, payload, { ...options, body: `${EXECUTOR_SECTIONS}\nreturn JSON.stringify(await (async () => {\n${body}\n})());` });
}

// A live payload for one batch, its execution mapped from a plan by the
// adapter's own route mapping.
export function livePayload(plan, { profileId = "page-3", planId = "plan-1", ...overrides } = {}) {
  const execution = buildZarnExecution(plan, { targetIssue: plan.targetIssue, profileId });
  const expectedCost = Math.round(execution.selections.reduce((sum, selection) => sum + selection.amount, 0) * 100) / 100;
  return {
    profileId,
    slot: "main",
    planId,
    strategyId: "strategy-1",
    play: plan.play,
    position: plan.position ?? 0,
    pair: plan.pair ?? "front",
    targetIssue: plan.targetIssue,
    commands: [],
    execution,
    requireOpen: true,
    waitForResponse: true,
    responseTimeoutMs: 4000,
    sendDelayMs: 900,
    expectedCost,
    allowEnterFallback: false,
    recipeSubmitDelaySeconds: 0,
    recipePreparationLeadSeconds: 0,
    inputSelector: "",
    sendSelector: "",
    authorization: DEFAULT_LIVE_AUTHORIZATION_WORD,
    buildVersion: APP_BUILD_VERSION,
    ...overrides,
  };
}

// The read-only reconciliation of the same batch.
export function reconcilePayload(live) {
  const { profileId, slot, planId, targetIssue, play, position, pair, execution, expectedCost } = live;
  return { action: "reconcile", profileId, slot, planId, targetIssue, play, position, pair, execution, expectedCost };
}

// What the executor left in the page: its lock, click mark and remembered keys.
export function pageMarks(page) {
  return page.evaluate(() => ({
    active: window.__zarnQuendSubmissionActive,
    clicked: window.__zarnQuendSubmitClicked,
    keys: window.__zarnSubmittedPlanKeys || [],
  }));
}

// Opens a round on the fake platform (scenario cleared, balance set) and
// waits until the page shows its issue and the balance in the given elements;
// then clears the request log. `refresh` asks the page for its figures first.
export async function openRound(platform, page, { issue, balance = 100, previous, shown, refresh = "" }) {
  platform.setRound({ issue, phase: "open", countdownSeconds: 80, previous });
  platform.setBalance(balance);
  platform.clearScenario();
  if (refresh) await page.evaluate(refresh);
  await page.waitForFunction(
    ([[issueAt, balanceAt], wanted, money]) =>
      document.querySelector(issueAt).textContent === wanted && document.querySelector(balanceAt).textContent === money,
    [shown, issue, String(balance)],
  );
  platform.clearRequests();
}

// The fake platform and a browser whose pages are platform windows' pages:
// every page of a context gets the order-request hook at document start, as
// the native platform window places it.
export function useExecutorPlatform(options) {
  const fake = useFakePlatform(options);
  fake.newPage = async (t) => {
    const context = await fake.browser.newContext();
    t.after(() => context.close());
    await context.addInitScript(ORDER_REQUEST_HOOK_SCRIPT);
    return context.newPage();
  };
  return fake;
}

// A page of one family of the fake platform, signed in, with page options
// that later pages do not keep.
export async function familyPage(fake, t, loginUrl, ready, pageOptions = {}) {
  fake.platform.setPageOptions(pageOptions);
  t.after(() => {
    fake.platform.setPageOptions({});
    fake.platform.clearScenario();
  });
  const page = await fake.signedInPage(t, loginUrl);
  await page.waitForFunction(ready);
  return page;
}

// Places a shell order as another client of the same account would.
export async function placeShellOrderElsewhere(platform, issue, list) {
  const session = platform.createSession();
  const response = await fetch(`${platform.url}/Orders/Bet`, {
    method: "POST",
    headers: { "content-type": "application/json", cookie: session.cookie },
    body: JSON.stringify({ period_no: issue, list }),
  });
  const answer = await response.json();
  platform.clearRequests();
  return answer;
}

// A shell order the page itself sends, as a user clicking in the same page would.
export function pageOrder(page, issue, list) {
  return page.evaluate(
    ([shown, items]) =>
      fetch("/Orders/Bet", {
        method: "POST",
        headers: { "content-type": "application/json", token: localStorage.getItem("token") },
        body: JSON.stringify({ period_no: shown, list: items }),
      }).then((response) => response.json()),
    [issue, list],
  );
}

// Polls until the predicate holds; fails naming what it waited for.
export async function until(predicate, what, limitMs = 15000) {
  const deadline = Date.now() + limitMs;
  while (Date.now() < deadline) {
    if (await predicate()) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`timed out waiting for ${what}`);
}

// Where the shell shows the round's issue and the balance.
export const SHELL_ROUND_SHOWN = ["#WS_topbar_period_no", "#WS_side_balance"];

// A signed-in shell page with its one-digit table drawn.
export function shellFamilyPage(fake, t, pageOptions = {}) {
  const drawn = () => document.querySelectorAll("#WS-list input[data-type]").length === 30;
  return familyPage(fake, t, fake.platform.urls.shellLogin, drawn, pageOptions);
}
