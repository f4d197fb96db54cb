// Enters plans on the page-3 platform window the way the console does: the
// window's snapshots go to the page adapters, and once the page is signed in
// and a round open, the adapter submits through the console's command
// executor (execute_platform_commands). Reports every snapshot's reading and
// each step's outcome, round by round:
//   first round:  a plan for a slot without a platform window; the plan
//                 itself; the same plan again from a second console window's
//                 adapter; a read-only reconciliation.
//   second round: (the test delays the platform's order answer past the
//                 bridge's shortened deadline) a plan whose execution times
//                 out; the same plan sent again at once; reconciliation until
//                 the order shows; the plan once more from the second window.
//   ?loginUrl=<the platform's login address>
import { invoke, report, settle } from "./report.js";
import { createPlatformAdapter } from "../adapters/platform-adapter-factory.js";
import { getPlatformProfile } from "../core/platform-registry.js";
import { createPlatformCommandExecutor } from "../ui/host-bridge.js";
import { DEFAULT_LIVE_AUTHORIZATION_WORD } from "../shared/live-authorization.js";

const loginUrl = new URLSearchParams(location.search).get("loginUrl");
const profile = { ...getPlatformProfile("page-3"), loginUrl };
const adapterFor = (slot) => createPlatformAdapter({ profile, slot, commandExecutor: createPlatformCommandExecutor() });
const adapter = adapterFor("main");
// The adapter of a second console window of the same slot: it holds none of
// the first one's memory.
const secondWindow = adapterFor("main");
// A slot whose platform window was never opened.
const unopened = adapterFor("account-2");
const adapters = [adapter, secondWindow, unopened];
const options = { authorization: DEFAULT_LIVE_AUTHORIZATION_WORD, requireOpen: true };
const rounds = [];

function planFor(issue, id, codes) {
  return {
    id,
    strategyId: "e2e",
    targetIssue: issue,
    play: "one",
    position: 0,
    codes,
    commands: [`一定 百位 ${codes.join(",")}`],
    unitStake: 0.1,
    roundCost: roundCost(codes),
  };
}

function roundCost(codes) {
  return Math.round(codes.length * 0.1 * 100) / 100;
}

// The outcome of one step and how long it took.
async function step(name, promise) {
  const started = Date.now();
  const outcome = await settle(promise);
  report({ step: name, outcome, ms: Date.now() - started });
  return outcome;
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function firstRound(issue) {
  const plan = planFor(issue, "e2e-plan-1", ["5", "6"]);
  await step("unopened-window", unopened.submitAction(plan, options));
  await step("submitted", adapter.submitAction(plan, options));
  await step("second-window", secondWindow.submitAction(plan, options));
  await step("reconciled", adapter.reconcileAction(plan, {}));
}

async function secondRound(issue) {
  const plan = planFor(issue, "e2e-plan-2", ["7", "8"]);
  await step("timed-out", adapter.submitAction(plan, options));
  await step("sent-again", adapter.submitAction(plan, options));
  for (let attempt = 1; attempt <= 30; attempt += 1) {
    const found = await step("reconcile-attempt", adapter.reconcileAction(plan, {}));
    if (found.value?.status === "confirmed") break;
    await pause(1000);
  }
  // The execution that timed out may still hold the page's submission lock
  // for a moment after its order answer.
  for (let attempt = 1; attempt <= 10; attempt += 1) {
    const again = await step("second-window-again", secondWindow.submitAction(plan, options));
    if (!again.value?.reason?.includes("页面提交任务尚未结束")) break;
    await pause(1000);
  }
  report({ done: true });
}

await invoke("accept_eula", { agreed: true });
await window.__QUEND__.event.listen("platform-page-snapshot", ({ payload }) => {
  if (payload.profile !== "page-3" || payload.slot !== "main") return;
  for (const each of adapters) each.ingestPageSnapshot(payload.snapshot);
  const round = adapter.roundStatus;
  report({ reading: { connection: adapter.connectionState, loginState: adapter.loginState, round } });
  if (adapter.connectionState !== "connected" || round?.phase !== "open" || rounds.includes(round.issue)) return;
  rounds.push(round.issue);
  if (rounds.length === 1) firstRound(round.issue);
  if (rounds.length === 2) secondRound(round.issue);
});
report({ opened: await settle(invoke("open_platform_login_window", { profile: "page-3", slot: "main", loginUrl, title: "三号" })) });
