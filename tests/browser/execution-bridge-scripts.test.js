// What the native execution bridge places into a platform page, taken from
// the bridge's own code (build/native/zarn_execution_probe) and evaluated in
// headless Chromium against the fake platform: the execution script, the poll
// that reads a record without removing it, the removal, and the deadline the
// bridge waits against the time the executor counts with.
import test from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { spawnSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { useFakePlatform } from "./snapshot-harness.js";
import { livePayload, reconcilePayload, runSections } from "./executor-harness.js";
import { composePageScript } from "../../native/tools/compose-page-script.js";
import { DEFAULT_LIVE_AUTHORIZATION_WORD } from "../../src/shared/live-authorization.js";

const PROBE = fileURLToPath(new URL("../../build/native/zarn_execution_probe", import.meta.url));
const PREVIOUS = { issue: "4900000", digits: [1, 2, 3], time: "2026-12-17 10:00:00" };

const fake = useFakePlatform({ pagePollMs: 200 });

function bridgeScripts(payload, id) {
  assert.ok(existsSync(PROBE), `${PROBE} is missing: run make native first`);
  const run = spawnSync(PROBE, { input: JSON.stringify({ payload, id }), encoding: "utf8" });
  assert.equal(run.status, 0, run.stderr);
  return JSON.parse(run.stdout);
}

// Polls with the bridge's poll script until the record is final.
async function finalRecord(page, poll) {
  for (;;) {
    const record = JSON.parse(await page.evaluate(poll));
    if (record === null || record.status !== "pending") return record;
    await new Promise((resolve) => setTimeout(resolve, 60));
  }
}

async function openRound(page, issue) {
  fake.platform.setRound({ issue, phase: "open", countdownSeconds: 80, previous: PREVIOUS });
  fake.platform.setBalance(100);
  await page.waitForFunction((shown) => document.querySelector("#WS_topbar_period_no").textContent === shown, issue);
  fake.platform.clearRequests();
}

test("the bridge's scripts enter one order, read its record until removed, and reconcile it", async (t) => {
  const page = await fake.signedInPage(t, fake.platform.urls.shellLogin);
  const issue = "4900001";
  await openRound(page, issue);
  const live = livePayload({ play: "one", position: 0, codes: ["5", "6"], unitStake: 0.1, targetIssue: issue }, { responseTimeoutMs: 3000 });
  const id = "exec-1766000000000-41";
  const { script, poll, removal } = bridgeScripts(live, id);
  assert.ok(!script.includes(DEFAULT_LIVE_AUTHORIZATION_WORD), "the page never gets the word");

  assert.deepEqual(JSON.parse(await page.evaluate(script)), { id, status: "pending" });
  const record = await finalRecord(page, poll);
  assert.equal(record.status, "done");
  const result = JSON.parse(record.value);
  assert.deepEqual([result.ok, result.sentCount, result.receipt.issue, result.receipt.groups, result.receipt.deducted], [true, 2, issue, 2, 0.2]);
  assert.equal(fake.platform.requests({ method: "POST", path: "/Orders/Bet" }).length, 1);

  // A poll never removes: a late answer loses nothing. Only the removal does.
  assert.deepEqual(JSON.parse(await page.evaluate(poll)), record);
  assert.equal(await page.evaluate(removal), "null");
  assert.equal(await page.evaluate(poll), "null");
  assert.deepEqual(await page.evaluate(() => Object.keys(globalThis.__zarnQuendExecutionResults)), []);

  const reconcile = bridgeScripts({ ...reconcilePayload(live), authorization: DEFAULT_LIVE_AUTHORIZATION_WORD }, "exec-1766000000000-42");
  await page.evaluate(reconcile.script);
  const found = JSON.parse((await finalRecord(page, reconcile.poll)).value);
  assert.deepEqual([found.ok, found.evidence, found.receipt.groups], [true, "read-only-reconciliation", 2]);
  assert.equal(fake.platform.requests({ method: "POST" }).length, 1, "reconciliation sends nothing");
});

test("an execution whose record the bridge gave up on keeps its outcome out of the page", async (t) => {
  const page = await fake.newPage(t);
  await page.goto(`${fake.platform.url}/Entry/login`);
  const wrapper = composePageScript("execution-wrapper.js").trim();
  const { script, poll, removal } = bridgeScripts({ profileId: "page-3", slot: "main" }, "exec-7-1");
  assert.ok(script.startsWith(`(${wrapper})(globalThis,"exec-7-1",async()=>{const payload=`), "the bridge embeds the wrapper file");

  // The same wrapper around an execution that ends when the test says so.
  const held = (id) => `(${wrapper})(globalThis,${JSON.stringify(id)},()=>new Promise((resolve)=>{window.__finish=resolve;}))`;
  await page.evaluate(held("exec-7-1"));
  assert.equal(JSON.parse(await page.evaluate(poll)).status, "pending");
  await page.evaluate(removal);
  await page.evaluate(() => window.__finish(JSON.stringify({ ok: true })));
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 20)));
  assert.equal(await page.evaluate(poll), "null");

  // Not removed: the outcome is kept for the poll.
  await page.evaluate(held("exec-7-2"));
  await page.evaluate(() => window.__finish(JSON.stringify({ ok: true })));
  const kept = bridgeScripts({}, "exec-7-2");
  assert.deepEqual(await finalRecord(page, kept.poll), { id: "exec-7-2", status: "done", value: '{"ok":true}' });
});

test("a page that replaced the JSON writer hands over only short texts and refusals", async (t) => {
  const page = await fake.newPage(t);
  await page.goto(`${fake.platform.url}/Entry/login`);
  const { script, poll } = bridgeScripts({ profileId: "page-3", slot: "main" }, "exec-8-1");
  const writers = [
    { writer: "() => { let v = []; for (let i = 0; i < 5000; i++) v = [v]; return v; }", refusal: { refused: "type", type: "object" } },
    { writer: "() => 'x'.repeat(1000001)", refusal: { refused: "length", length: 1000001 } },
  ];
  for (const { writer, refusal } of writers) {
    await page.evaluate(`JSON.stringify = ${writer}; 0`);
    assert.equal(await page.evaluate(script), "null", writer);
    assert.deepEqual(await page.evaluate(poll), refusal, writer);
  }
  await page.evaluate("JSON.stringify = () => 'x'.repeat(1000000); 0");
  assert.equal((await page.evaluate(poll)).length, 1000000, "a text up to the limit goes out");
});

test("nothing a page throws leaves it: the bridge's scripts answer with fixed refusals and never read the thrown value", async (t) => {
  const { script, poll, removal } = bridgeScripts({ profileId: "page-3", slot: "main" }, "exec-9-1");
  const refused = { refused: "exception" };
  const pending = JSON.stringify({ id: "exec-9-1", status: "pending" });
  const cases = [
    ["the JSON writer", "JSON.stringify = () => { throw window.__thrown; }", refused, "null"],
    [
      "the result store",
      "Object.defineProperty(globalThis, '__zarnQuendExecutionResults', { get() { throw window.__thrown; }, configurable: true })",
      refused,
      refused,
    ],
    ["promises", "Promise.resolve = () => { throw window.__thrown; }", pending, "null"],
  ];
  for (const [label, replaced, pollAnswer, removalAnswer] of cases) {
    const page = await fake.newPage(t);
    await page.goto(`${fake.platform.url}/Entry/login`);
    await page.evaluate(() => {
      window.__textReads = 0;
      window.__thrown = { message: "x".repeat(3000000), toString() { window.__textReads += 1; return "page text"; } };
    });
    await page.evaluate(`${replaced}; 0`);
    assert.equal(await page.evaluate(script), JSON.stringify(refused), label);
    assert.deepEqual(await page.evaluate(poll), pollAnswer, label);
    assert.deepEqual(await page.evaluate(removal), removalAnswer, label);
    assert.equal(await page.evaluate(() => window.__textReads), 0, `${label}: the thrown value is never turned into text`);
  }

  // An execution that fails keeps the executor's short message, and only a
  // fixed text for anything else the page threw.
  const page = await fake.newPage(t);
  await page.goto(`${fake.platform.url}/Entry/login`);
  const wrapper = composePageScript("execution-wrapper.js").trim();
  const failures = [
    ["new Error('下单失败')", "下单失败"],
    ["window.__thrown", "页面执行失败"],
    ["'x'.repeat(10)", "页面执行失败"],
    ["{ get message() { throw window.__thrown; } }", "页面执行失败"],
  ];
  await page.evaluate(() => {
    window.__textReads = 0;
    window.__thrown = { message: "x".repeat(3000000), toString() { window.__textReads += 1; return "page text"; } };
  });
  for (const [index, [thrown, error]] of failures.entries()) {
    const id = `exec-9-${index + 2}`;
    await page.evaluate(`(${wrapper})(globalThis,${JSON.stringify(id)},async()=>{ throw ${thrown}; })`);
    assert.deepEqual(await finalRecord(page, bridgeScripts({}, id).poll), { id, status: "failed", error }, thrown);
  }
  assert.equal(await page.evaluate(() => window.__textReads), 0);
});

test("the executor never counts on more time than the bridge waits", async (t) => {
  const page = await fake.newPage(t);
  await page.goto(`${fake.platform.url}/Entry/login`);
  const values = [0, 12000, 60000, -5, 12000.5, "12000", null, undefined, 1e300, 2 ** 53, Number.MAX_SAFE_INTEGER];
  for (const responseTimeoutMs of values) {
    const payload = { profileId: "page-3", slot: "main", responseTimeoutMs };
    const { deadline } = bridgeScripts(payload, "exec-1-1");
    const budget = await runSections(page, payload, "return bridgeBudgetMs(payload.responseTimeoutMs);");
    if (responseTimeoutMs === 2 ** 53) {
      assert.ok(budget < deadline, `${responseTimeoutMs}: the page gives up first`);
    } else {
      assert.equal(budget, deadline, String(responseTimeoutMs));
    }
  }
  const { deadline } = bridgeScripts({ action: "reconcile" }, "exec-1-1");
  assert.equal(await runSections(page, {}, "return RECONCILE_BRIDGE_MS;"), deadline);
});
