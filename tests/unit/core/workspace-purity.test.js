import test from "node:test";
import assert from "node:assert/strict";
import {
  dispatchPendingWorkspacePlans,
  recoverWorkspace,
  reviewInterruptedSubmissions,
  startWorkspace,
  stopWorkspace,
  tickWorkspace,
} from "../../../src/core/workspace.js";
import { deepFreeze } from "../../fixtures/deep-freeze.js";
import { OPEN_PAGE, ScriptedPageAdapter, clock, liveWorkspace } from "./workspace-fixtures.js";

// The engine state is shared with the input rather than copied, so every
// operation that writes plans, settings or the recovery note must write into
// copies of its own: a frozen input would throw, and must come out unchanged.
test("workspace operations never change the workspace they are given", async () => {
  const confirmed = { ok: true, status: "confirmed", sentCount: 1, receipt: { groups: 1 } };
  const unclear = { ok: false, status: "failed", uncertain: true, touchedServer: true, reason: "超时" };
  const stop = { ok: false, status: "cancelled", stoppedByUser: true, sentCount: 0 };
  const live = { liveAuthorized: true, now: clock, persistCheckpoint: async () => {} };
  const sending = () => {
    const state = liveWorkspace();
    for (const runtime of Object.values(state.offline.runtimes)) {
      runtime.pending = { ...runtime.pending, executionMode: "live", dispatchStatus: "sending" };
    }
    return state;
  };
  const cases = [
    ["a live batch confirmed", liveWorkspace(), (s) => dispatchPendingWorkspacePlans(s, new ScriptedPageAdapter({ page: OPEN_PAGE, script: [confirmed, confirmed] }), live)],
    ["an unclear result stops for review", liveWorkspace(), (s) => dispatchPendingWorkspacePlans(s, new ScriptedPageAdapter({ page: OPEN_PAGE, script: [unclear] }), live)],
    ["a user stop mid-batch", liveWorkspace(), (s) => dispatchPendingWorkspacePlans(s, new ScriptedPageAdapter({ page: OPEN_PAGE, script: [stop] }), live)],
    ["a held batch", liveWorkspace(), (s) => dispatchPendingWorkspacePlans(s, new ScriptedPageAdapter({ page: {} }), { ...live, requireOpen: true })],
    ["a tick settles and sends", liveWorkspace(), (s) => tickWorkspace(s, new ScriptedPageAdapter({ page: OPEN_PAGE }), { ...live, draw: { issue: "101", digits: [1, 2, 3] } })],
    ["interrupted submissions go to review", sending(), (s) => reviewInterruptedSubmissions(s, { now: clock })],
    ["recovery of interrupted submissions", sending(), (s) => recoverWorkspace(s, { now: clock })],
    ["recovery of a running workspace", liveWorkspace(), (s) => recoverWorkspace(s, { now: clock })],
    ["stop", liveWorkspace(), (s) => stopWorkspace(s, "停止", { now: clock })],
    ["start", liveWorkspace(), (s) => startWorkspace(s, { now: clock })],
  ];
  for (const [name, state, operation] of cases) {
    const before = JSON.stringify(state);
    const outcome = await operation(deepFreeze(state));
    assert.equal(JSON.stringify(state), before, name);
    assert.notEqual(JSON.stringify(outcome.state ?? outcome), before, `${name}: the operation changed nothing`);
  }
});
