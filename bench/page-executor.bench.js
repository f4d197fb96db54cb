// Page time of the page executor in headless Chromium against the fake
// betting platform on 127.0.0.1, measured inside the page: one round-gate
// pass (the draw-data request with the page's token, the reading of the
// page's round and the gate), and one full entry of a batch on the betting
// shell as far as the executor's controls go (route, pair tab, reset,
// every selection found and activated, the exact-selection check), for the
// one-digit route with 30 selections and the two-digit route with 100.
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

const platform = await startFakePlatform({ pagePollMs: 1000 });
const browser = await launchBrowser();
try {
  platform.setRound({ issue: ISSUE, phase: "open", countdownSeconds: 3000, previous: { issue: "5100000", digits: [1, 2, 3], time: "2026-12-17 10:00:00" } });
  const page = await browser.newPage();
  await signIn(page, platform.urls.shellLogin);
  await page.waitForFunction((issue) => document.querySelector("#WS_topbar_period_no").textContent === issue, ISSUE);

  console.log("target: one gate pass well under 100 ms; a full entry of 100 selections well under 1 s of page time");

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
} finally {
  await browser.close();
  await platform.stop();
}
