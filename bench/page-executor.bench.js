// Page time of the page executor in headless Chromium against the fake
// betting platform on 127.0.0.1, measured inside the page: one round-gate
// pass (the draw-data request with the page's token, the reading of the
// page's round and the gate), and one full entry of a batch on the betting
// shell as far as the executor's controls go (route, pair tab, reset,
// every selection found and activated, the exact-selection check), for the
// one-digit route with 30 selections and the two-digit route with 100; then
// the whole entry of a batch with its order answered by the platform (lock,
// gates, selections, the click, the confirmation layer, the answer and its
// receipt, the final reset) on each route of the shell.
import { performance } from "node:perf_hooks";
import { startFakePlatform } from "../tests/fixtures/fake-platform/server.js";
import { launchBrowser, signIn } from "../tests/browser/snapshot-harness.js";
import { runSections } from "../tests/browser/executor-harness.js";
import { buildZarnExecution } from "../src/adapters/zarn-live-execution.js";

const ISSUE = "5100001";
const RUNS = 15;

const ENTRY = `
  const execution = payload.execution;
  const selections = execution.selections;
  const route = execution.route;
  const started = performance.now();
  const routed = await navigate(route, route === "set-o" ? selections : []);
  await ensureTwoPositionType(execution);
  const routeMs = performance.now() - started;
  const cleared = await resetPage(route);
  const resetMs = performance.now() - started - routeMs;
  const activated = selections.every((selection) => activateSelection(findSelection(selection.dataType), route, selection.amount));
  const exact = hasExactActiveSelections(selections);
  const totalMs = performance.now() - started;
  await resetPage(route);
  return { ok: routed && cleared && activated && exact, routeMs, resetMs, selectMs: totalMs - routeMs - resetMs, totalMs };
`;

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (share) => sorted[Math.min(sorted.length - 1, Math.floor(share * sorted.length))];
  return `median ${at(0.5).toFixed(1)} ms  p90 ${at(0.9).toFixed(1)} ms  min ${sorted[0].toFixed(1)} ms`;
}

const FULL_ENTRY = `
  const started = performance.now();
  const result = await runEntry();
  return { ok: result.ok, evidence: result.evidence, ms: performance.now() - started };
`;

const platform = await startFakePlatform({ pagePollMs: 1000, refuseDuplicates: false, accounts: [{ user: "demo", password: "demo-pass", balance: 1e7 }] });
const browser = await launchBrowser();
try {
  platform.setRound({ issue: ISSUE, phase: "open", countdownSeconds: 3000, previous: { issue: "5100000", digits: [1, 2, 3], time: "2026-12-17 10:00:00" } });
  const page = await browser.newPage();
  await signIn(page, platform.urls.shellLogin);
  await page.waitForFunction((issue) => document.querySelector("#WS_topbar_period_no").textContent === issue, ISSUE);

  console.log("target: one gate pass well under 100 ms; a full entry of 100 selections well under 1 s of page time; a whole entry with its order answered well under 2 s");

  const gates = [];
  for (let run = 0; run < RUNS; run += 1) {
    const gate = await runSections(page, { targetIssue: ISSUE }, `
      const started = performance.now();
      const gate = await verifyOpen(payload.targetIssue, true);
      return { ok: gate.ok, ms: performance.now() - started };
    `);
    if (!gate.ok) throw new Error("the gate did not pass");
    gates.push(gate.ms);
  }
  console.log(`page executor gate pass                     ${summary(gates)}  (${RUNS} passes)`);

  const plans = [
    ["one-digit route, 30 selections", { play: "one", betPositions: [0, 1, 2], codes: "0123456789".split("") }],
    ["two-digit route, 100 selections", { play: "two", pair: "cross", codes: Array.from({ length: 100 }, (_, n) => String(n).padStart(2, "0")) }],
  ];
  for (const [label, plan] of plans) {
    const execution = buildZarnExecution({ ...plan, unitStake: 0.1, targetIssue: ISSUE }, { profileId: "page-3" });
    const entries = [];
    const wallStarted = performance.now();
    for (let run = 0; run < RUNS; run += 1) {
      const entry = await runSections(page, { targetIssue: ISSUE, execution }, ENTRY);
      if (!entry.ok) throw new Error(`${label}: the entry did not complete`);
      entries.push(entry);
    }
    const wallMs = (performance.now() - wallStarted) / RUNS;
    const column = (key) => summary(entries.map((entry) => entry[key]));
    console.log(`page executor entry, ${label.padEnd(32)} ${column("totalMs")}  (${RUNS} entries, ${wallMs.toFixed(0)} ms each with the bridge's polling)`);
    console.log(`  of which route and pair tab ${column("routeMs")}; reset, with its 120 ms settle, ${column("resetMs")}; selections ${column("selectMs")}`);
  }

  const answered = [
    ...plans,
    ["text import, 100 codes", { play: "three", codes: Array.from({ length: 100 }, (_, n) => String(n * 7).padStart(3, "0")) }],
  ];
  for (const [label, plan] of answered) {
    const execution = buildZarnExecution({ ...plan, unitStake: 0.1, targetIssue: ISSUE }, { profileId: "page-3" });
    const times = [];
    for (let run = 0; run < RUNS; run += 1) {
      const payload = { profileId: "page-3", planId: `bench-${label}-${run}`, targetIssue: ISSUE, execution, responseTimeoutMs: 12000 };
      const entry = await runSections(page, payload, FULL_ENTRY);
      if (!entry.ok || entry.evidence !== "order-response") throw new Error(`${label}: the order was not answered`);
      times.push(entry.ms);
    }
    console.log(`page executor whole entry, order answered, ${label.padEnd(32)} ${summary(times)}  (${RUNS} orders)`);
  }
  console.log(`orders booked by the fake platform: ${platform.orders({ issue: ISSUE }).length}`);
} finally {
  await browser.close();
  await platform.stop();
}
