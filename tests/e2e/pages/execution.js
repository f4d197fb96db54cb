// Enters one plan on the page-3 platform window the way the console does:
// the window's snapshots go to the page adapter, and once the page is signed
// in and its round open the adapter submits a plan through the console's
// command executor (execute_platform_commands), then reconciles it read-only.
// Reports every snapshot's reading, the submission and the reconciliation.
//   ?loginUrl=<the platform's login address>
import { invoke, report, settle } from "./report.js";
import { createPlatformAdapter } from "../adapters/platform-adapter-factory.js";
import { getPlatformProfile } from "../core/platform-registry.js";
import { createPlatformCommandExecutor } from "../ui/host-bridge.js";
import { DEFAULT_LIVE_AUTHORIZATION_WORD } from "../shared/live-authorization.js";

const loginUrl = new URLSearchParams(location.search).get("loginUrl");
const adapter = createPlatformAdapter({
  profile: { ...getPlatformProfile("page-3"), loginUrl },
  slot: "main",
  commandExecutor: createPlatformCommandExecutor(),
});
let plan = null;

async function enterPlan(issue) {
  plan = {
    id: "e2e-plan-1",
    strategyId: "e2e",
    targetIssue: issue,
    play: "one",
    position: 0,
    codes: ["5", "6"],
    commands: ["一定 百位 5,6"],
    unitStake: 0.1,
    roundCost: 0.2,
  };
  const submitted = await settle(adapter.submitAction(plan, { authorization: DEFAULT_LIVE_AUTHORIZATION_WORD, requireOpen: true }));
  report({ submitted, connection: adapter.connectionState });
  report({ reconciled: await settle(adapter.reconcileAction(plan, {})) });
}

await invoke("accept_eula", { agreed: true });
await window.__QUEND__.event.listen("platform-page-snapshot", ({ payload }) => {
  if (payload.profile !== "page-3" || payload.slot !== "main") return;
  adapter.ingestPageSnapshot(payload.snapshot);
  const round = adapter.roundStatus;
  report({ reading: { connection: adapter.connectionState, loginState: adapter.loginState, round } });
  if (!plan && adapter.connectionState === "connected" && round?.phase === "open") enterPlan(round.issue);
});
report({ opened: await settle(invoke("open_platform_login_window", { profile: "page-3", slot: "main", loginUrl, title: "三号" })) });
