import test from "node:test";
import assert from "node:assert/strict";
import {
  createUnifiedState,
  recoverWorkspace,
  startWorkspace,
  stopWorkspace,
  tickWorkspace,
} from "../../../src/core/workspace.js";
import { MockAdapter } from "../../../src/adapters/mock-adapter.js";
import { OfficialDrawAdapter } from "../../../src/adapters/official-draw-adapter.js";
import { CURRENT_STATE_VERSION } from "../../../src/shared/version.js";
import { startFakeBackend } from "../../fixtures/fake-backend/server.js";
import { clock, LIVE_SETTINGS, strategy } from "./workspace-fixtures.js";

function rehearsal(strategies = [strategy("a")]) {
  return startWorkspace(createUnifiedState({ profileId: "page-1", strategies }), { now: clock });
}

test("a new workspace is safe and names its profile; an unknown profile is refused", () => {
  const state = createUnifiedState();
  assert.equal(state.profileId, "page-3");
  assert.equal(state.schemaVersion, CURRENT_STATE_VERSION);
  assert.deepEqual([state.offline.settings.engineRunning, state.offline.settings.dryRun, state.recovery.status], [false, true, "idle"]);
  assert.deepEqual(state.dispatch, { submittedPlanIds: [], receipts: [] });
  assert.throws(() => createUnifiedState({ profileId: "page-9" }), /未知页面配置/);
});

test("start, stop and recovery switch the run flags and say so", () => {
  const started = rehearsal();
  assert.equal(started.offline.settings.engineRunning, true);
  assert.equal(started.events[0].detail, "本地 Mock 工作区已启动");

  const stopped = stopWorkspace({ ...started, offline: { ...started.offline, settings: { ...started.offline.settings, ...LIVE_SETTINGS } } }, "手动停止", { now: clock });
  const settings = stopped.offline.settings;
  assert.deepEqual([settings.engineRunning, settings.dryRun, settings.armed, settings.liveExecutionAuthorized, settings.autoAdvanceUnlocked], [false, true, false, false, false]);
  assert.equal(stopped.offline.engineStopReason, "手动停止");
  assert.deepEqual([stopped.events[0].status, stopped.events[0].detail], ["stopped", "手动停止"]);

  const cases = [
    // [flags stored, live after recovery]
    [LIVE_SETTINGS, true],
    [{ ...LIVE_SETTINGS, autoAdvanceUnlocked: false }, false],
    [{ ...LIVE_SETTINGS, liveExecutionAuthorized: false }, false],
    // Disarmed or set to dry run by hand: a reload never arms it again.
    [{ ...LIVE_SETTINGS, armed: false }, false],
    [{ ...LIVE_SETTINGS, dryRun: true }, false],
  ];
  for (const [flags, live] of cases) {
    const saved = structuredClone(started);
    Object.assign(saved.offline.settings, flags);
    saved.adapter = { ...saved.adapter, source: "remote-page", loggedIn: true, logs: [{ detail: "旧" }] };
    const recovered = recoverWorkspace(saved, { now: clock });
    const after = recovered.offline.settings;
    assert.deepEqual([after.engineRunning, after.dryRun, after.offlineOnly, after.armed, after.liveExecutionAuthorized], [true, !live, !live, live, live]);
    assert.deepEqual([recovered.adapter.source, recovered.adapter.loggedIn, recovered.adapter.logs], ["local-mock", false, []]);
    assert.equal(recovered.events[0].detail, "已恢复本地 Mock 工作区运行态");
  }
});

test("rehearsal ticks run draw, settlement and simulated dispatch; a repeated issue changes nothing", async () => {
  const adapter = new MockAdapter({ profileId: "page-1" });
  let state = rehearsal([strategy("a", ["1"])]);
  const first = await tickWorkspace(state, adapter, { now: clock });
  assert.deepEqual(first.draw, { issue: "0001", digits: [4, 8, 6] });
  assert.deepEqual(first.submissions.map((result) => result.status), ["simulated"]);
  // A rehearsal's plan is kept as simulated, never as sent to a page.
  assert.deepEqual([first.state.dispatch.simulatedPlanIds, first.state.dispatch.submittedPlanIds], [["a:0001"], []]);
  assert.equal(first.state.offline.runtimes.a.pending.dispatchDetail, "已生成本地 Mock 回执");
  state = first.state;

  const second = await tickWorkspace(state, adapter, { now: clock });
  assert.equal(second.draw.issue, "0002");
  assert.deepEqual(second.settlements.map((settlement) => [settlement.issue, settlement.hit]), [["0002", true]]);
  assert.deepEqual([second.state.adapter.submissionCount, second.state.adapter.source], [2, "local-mock"]);

  const repeated = await tickWorkspace(second.state, adapter, { now: clock, draw: { issue: "0002", digits: [1, 1, 1] } });
  assert.equal(repeated.deduped, true);
  assert.deepEqual(repeated.state.offline, second.state.offline);
  assert.equal(repeated.state.events[0].detail, "0002 期已处理，忽略重复 Mock 数据");
  const again = await tickWorkspace(repeated.state, adapter, { now: clock, draw: { draw: { issue: "0002", digits: [1, 1, 1] } } });
  assert.equal(again.state.events.filter((event) => event.type === "dedupe").length, 2);
});

test("a failing result source is counted and the recovery is announced", async () => {
  const adapter = new MockAdapter({ profileId: "page-1" });
  const answers = [new Error("结果源暂时不可用"), { draw: { issue: "12", digits: [1, 2] } }];
  const flaky = Object.assign(Object.create(adapter), {
    getResult() {
      const answer = answers.shift();
      if (answer instanceof Error) throw answer;
      return answer ?? adapter.getResult();
    },
  });
  let state = rehearsal();
  const cases = [
    // [error, failures, status]
    ["结果源暂时不可用", 1, "retrying"],
    ["开奖必须包含期号和百、十、个三个 0-9 数字", 2, "retrying"],
    [undefined, 0, "healthy"],
  ];
  for (const [error, failures, status] of cases) {
    const tick = await tickWorkspace(state, flaky, { now: clock });
    assert.equal(tick.error, error);
    assert.deepEqual([tick.state.recovery.consecutiveFailures, tick.state.recovery.status], [failures, status]);
    state = tick.state;
  }
  assert.equal(state.events.find((event) => event.type === "recovery").detail, "结果源已自动恢复，重试 2 次后继续运行");
  assert.equal(state.events.filter((event) => event.type === "error" && event.status === "blocked").length, 2);
  await assert.rejects(tickWorkspace(state, { getResult() {} }), /缺少接口/);
});

test("official-draw ticks read the fake back-end once per cache window", async (t) => {
  const backend = await startFakeBackend({ count: 20, latestIssue: "3500000" });
  t.after(() => backend.stop());
  let nowMs = Date.parse("2026-05-01T08:00:00.000Z");
  const adapter = new OfficialDrawAdapter({
    fetchImpl: backend.fetch,
    now: () => nowMs,
    sleep: async () => {},
    minPollMs: 55000,
    proxyBaseUrl: backend.url,
  });
  const first = await tickWorkspace(rehearsal(), adapter, { now: () => nowMs });
  assert.equal(first.draw.issue, "3500000");
  assert.deepEqual([first.state.adapter.mode, first.state.adapter.source, first.state.adapter.externalRequestCount], ["official-draw", "zarn-online-api", 1]);
  nowMs += 30000;
  const second = await tickWorkspace(first.state, adapter, { now: () => nowMs });
  assert.equal(second.deduped, true);
  assert.equal(backend.requests().length, 1);
});
