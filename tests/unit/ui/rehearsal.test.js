// The rehearsal ticks of a console window, driven with mock interval timers.
import { test } from "node:test";
import assert from "node:assert/strict";
import { DesktopController, MemoryStorage } from "../../../src/core/desktop-controller.js";
import { mergePlatformProfiles } from "../../../src/core/platform-registry.js";
import { OfficialDrawAdapter } from "../../../src/adapters/official-draw-adapter.js";
import { MockAdapter } from "../../../src/adapters/mock-adapter.js";
import { createRehearsal, OFFICIAL_TICK_MS } from "../../../src/ui/rehearsal.js";
import { actions, LOCAL_REHEARSAL_ON_PAGE_REFUSED } from "../../../src/ui/run-control.js";
import { strategy } from "../core/workspace-fixtures.js";

async function rehearsalOf(t, { settings = {}, loginUrl, start = true } = {}) {
  t.mock.timers.enable({ apis: ["setInterval"] });
  const controller = new DesktopController({ storage: new MemoryStorage() });
  await controller.load("page-3", { strategies: [strategy("a")], settings: { mockIntervalSeconds: 2, ...settings } });
  const ctx = {
    slot: "main",
    profileId: "page-3",
    controller,
    profileCatalog: mergePlatformProfiles(loginUrl === undefined ? [] : [{ id: "page-3", loginUrl }]),
    toasts: [],
    errors: [],
    engineTransition: "",
    platformAdapter: null,
    notify() {},
    showControllerError(error) {
      ctx.errors.push(error);
    },
    live: { clearRemotePlanRetry() {}, activatePlatformAdapter() {}, scheduleRemotePlanRetry() {}, scheduleRemoteReviewReconcile() {} },
    render() {},
    toast(text, level) {
      ctx.toasts.push({ text, level });
    },
  };
  const rehearsal = createRehearsal(ctx);
  ctx.rehearsal = rehearsal;
  if (start) {
    rehearsal.activateRehearsalAdapter();
    await controller.start();
  }
  return { controller, rehearsal, ctx };
}

const drawCount = (controller) => controller.state.offline.drawHistory.length;
const settle = () => new Promise((resolve) => setImmediate(resolve));

test("a started rehearsal with the local random source gets a draw at once and one per interval", async (t) => {
  const { controller, rehearsal } = await rehearsalOf(t, { settings: { simulationSource: "local-random" } });
  assert.ok(controller.getAdapter() instanceof MockAdapter);
  rehearsal.resumeAutoAdvance();
  await controller.queue;
  await settle();
  assert.equal(drawCount(controller), 1);
  t.mock.timers.tick(2000);
  await settle();
  await controller.queue;
  assert.equal(drawCount(controller), 2);

  await controller.stop();
  t.mock.timers.tick(2000);
  await settle();
  assert.equal(rehearsal.ticking.local, false, "the tick ends with the engine");
  assert.equal(drawCount(controller), 2);
});

test("the local tick does not run for the official source, a stopped engine, or a real run with a page address", async (t) => {
  for (const [label, options] of [
    ["official source", { settings: { simulationSource: "zarn-online" } }],
    ["stopped engine", { settings: { simulationSource: "local-random" }, start: false }],
    ["real run with an address", { settings: { simulationSource: "local-random", autoAdvance: true, autoAdvanceUnlocked: true } }],
  ]) {
    const { rehearsal } = await rehearsalOf(t, options);
    rehearsal.resumeAutoAdvance();
    assert.equal(rehearsal.ticking.local, false, label);
    t.mock.timers.reset();
  }
});

test("a real run without a page address advances on local draws", async (t) => {
  const { rehearsal } = await rehearsalOf(t, { settings: { autoAdvance: true, autoAdvanceUnlocked: true }, loginUrl: null });
  rehearsal.resumeAutoAdvance();
  assert.equal(rehearsal.ticking.local, true);
  rehearsal.stopAll();
});

test("the official rehearsal ticks every minute through the official-draw adapter and pauses on failure", async (t) => {
  const { controller, rehearsal, ctx } = await rehearsalOf(t, { settings: { simulationSource: "zarn-online" } });
  const adapter = controller.getAdapter();
  assert.ok(adapter instanceof OfficialDrawAdapter);
  assert.equal(adapter.minPollMs, 55000);
  let reads = 0;
  adapter.getResult = async () => {
    reads += 1;
    throw new Error("官网接口不可用");
  };
  controller.nextMockWithRecovery = async function (options) {
    assert.deepEqual(options, { maxAttempts: 2, baseDelayMs: 1500 });
    return this.nextMock();
  };
  rehearsal.resumeOfficialSimulation();
  assert.equal(rehearsal.ticking.official, true);
  await controller.queue.catch(() => {});
  await settle();
  assert.equal(reads, 1);
  assert.equal(rehearsal.ticking.official, false, "paused after the failure");
  assert.deepEqual(ctx.toasts, [{ text: "官网 API 演练已暂停：官网接口不可用", level: "error" }]);
  t.mock.timers.tick(OFFICIAL_TICK_MS);
  await settle();
  assert.equal(reads, 1);
});

// A platform page connected, logged in and readable.
const VERIFIED_PAGE = {
  getConnectionState: () => ({ source: "remote-page", state: "connected" }),
  getPageState: () => ({ dataSource: "remote-page", loggedIn: true, domReadable: true }),
};

test("a local rehearsal never runs on a connected page: its start is refused, and a page connected meanwhile ends its ticks", async (t) => {
  const refused = await rehearsalOf(t, { settings: { simulationSource: "local-random" }, start: false });
  refused.ctx.platformAdapter = VERIFIED_PAGE;
  await actions["toggle-engine"](refused.ctx);
  assert.equal(refused.controller.state.offline.settings.engineRunning, false);
  assert.deepEqual([refused.ctx.toasts, refused.ctx.errors, refused.rehearsal.ticking.local], [[{ text: LOCAL_REHEARSAL_ON_PAGE_REFUSED, level: "warning" }], [], false]);
  t.mock.timers.reset();

  const { controller, rehearsal, ctx } = await rehearsalOf(t, { settings: { simulationSource: "local-random" } });
  rehearsal.resumeAutoAdvance();
  await controller.queue;
  await settle();
  assert.equal(drawCount(controller), 1);
  ctx.platformAdapter = VERIFIED_PAGE;
  t.mock.timers.tick(2000);
  await settle();
  await controller.queue;
  assert.deepEqual([drawCount(controller), rehearsal.ticking.local], [1, false], "the page's draws are followed from now on");
});

test("pressing 演练 again, or after 真实, keeps a running rehearsal's source ticking", async (t) => {
  for (const [source, ticking] of [["local-random", "local"], ["zarn-online", "official"]]) {
    const { controller, rehearsal, ctx } = await rehearsalOf(t, { settings: { simulationSource: source } });
    rehearsal.resumeAutoAdvance();
    rehearsal.resumeOfficialSimulation();
    await actions["set-rehearsal-mode"](ctx);
    assert.equal(rehearsal.ticking[ticking], true, source);
    await actions["set-real-mode"]({ ...ctx, notify() {} });
    await actions["set-rehearsal-mode"](ctx);
    assert.equal(rehearsal.ticking[ticking], true, `${source} after 真实`);
    assert.equal(controller.state.offline.settings.engineRunning, true);
    rehearsal.stopAll();
    t.mock.timers.reset();
  }
  const { controller, rehearsal, ctx } = await rehearsalOf(t, { settings: { simulationSource: "local-random" } });
  rehearsal.resumeAutoAdvance();
  await controller.queue;
  await settle();
  await actions["set-rehearsal-mode"](ctx);
  await controller.queue;
  await settle();
  const before = drawCount(controller);
  t.mock.timers.tick(2000);
  await settle();
  await controller.queue;
  assert.ok(drawCount(controller) > before, "draws go on coming");
  rehearsal.stopAll();
});
