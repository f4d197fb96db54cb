// The run controls as a user meets them: 启动 stays under the pointer while
// the source and the mode change, real mode says how many strategies a run
// would bet for, and 急停 in real mode holds every send while it asks.
import { test } from "node:test";
import assert from "node:assert/strict";
import { inOrigin, openConsole, useConsoleSuite } from "./console-harness.js";
import { shellSnapshot } from "./live-snapshots.js";
import { seenText, waitLimit } from "../wait-limits.js";

const suite = useConsoleSuite();
const REAL_STOP_MESSAGE = "真实提交已暂停：本工作区不再发送新批次，也不再重试。点“停止”结束真实运行；已交给页面的订单仍可能被平台受理，请到平台核对。点“取消”恢复发送。";

const strategy = (id, name, executionMode) => ({ id, name, type: "custom-set", play: "one", position: 0, codes: ["1", "2"], baseStake: 1, ladder: [1], enabled: true, executionMode });

function seed(context, strategies, profileId = "page-new-home") {
  return inOrigin(context, suite.server, async ([list, profile]) => {
    const { DesktopController } = await import("/core/desktop-controller.js");
    const { IndexedDbStorage } = await import("/core/profile-store.js");
    const controller = new DesktopController({ storage: new IndexedDbStorage({ legacyStorage: null }), appKey: "zarn-unified-desktop-v1", slot: "main" });
    await controller.load(profile);
    await controller.saveStrategies(list);
  }, [strategies, profileId]);
}

// Asks until the check answers something true; giving up, after a limit
// stretched like every wait, tells what it saw last.
async function waitUntil(view, check, what) {
  const limitMs = waitLimit(5_000);
  const until = Date.now() + limitMs;
  for (;;) {
    const seen = await check();
    if (seen) return seen;
    if (Date.now() > until) throw new Error(`gave up waiting for ${what} after ${Math.round(limitMs / 1000)} s; last seen: ${seenText(seen)}`);
    await view.page.waitForTimeout(50);
  }
}

function position(page, selector) {
  return page.$eval(selector, (node) => {
    const box = node.getBoundingClientRect();
    return { x: Math.round(box.x), y: Math.round(box.y) };
  });
}

test("启动 stays where it is when the rehearsal source or the run mode changes", async (t) => {
  const view = await openConsole(await suite.fresh(t), suite.server);
  await view.enter();
  const { page } = view;
  const first = await position(page, "#engine-button");

  await page.selectOption("#simulation-source", "local-random");
  await view.waitForToast("演练源已切换为本地随机序列", "success");
  assert.deepEqual(await position(page, "#engine-button"), first, "after choosing 本地随机演练");

  await page.click("#live-mode-button");
  await page.waitForFunction(() => document.getElementById("live-mode-button").classList.contains("active"));
  assert.equal(await page.isVisible("#simulation-source"), false, "the source field is hidden in real mode");
  // Before 启动 the line tells what a real run does, never of a rehearsal.
  assert.equal(await page.textContent("#engine-stop-reason"), "真实模式待启动：点“启动”后读取真实页面开奖，只为设为真实执行的策略提交计划。");
  assert.deepEqual(await position(page, "#engine-button"), first, "after switching to 真实");
  await view.screenshot("run-controls-real");

  await page.click("#dry-mode-button");
  await page.waitForFunction(() => document.getElementById("dry-mode-button").classList.contains("active"));
  assert.deepEqual(await position(page, "#engine-button"), first, "back in rehearsal");
  assert.equal(await page.textContent("#engine-stop-reason"), "工作区已准备；点“启动”开始本地随机演练。");
  assert.deepEqual(view.errors, []);
});

test("real mode says how many strategies bet for real, and that none does when every card stays in rehearsal", async (t) => {
  const context = await suite.fresh(t);
  await seed(context, [strategy("a", "甲", "rehearsal"), strategy("b", "乙", "rehearsal")]);
  const view = await openConsole(context, suite.server);
  await view.enter();
  const { page } = view;
  assert.equal(await page.isVisible("#engine-real-count"), false, "nothing to say in rehearsal");

  await page.click("#live-mode-button");
  await page.waitForSelector("#engine-real-count:not([hidden])");
  assert.equal(await page.textContent("#engine-real-count"), "没有策略设为真实执行，不会真实下注");
  assert.match(await page.getAttribute("#engine-real-count", "class"), /\bwarning\b/);

  // The user sets one card to real execution on the strategy tab.
  await page.click('#strategy-list .strategy-card[data-strategy-id="a"] .card-mode button:text-is("真实")');
  await view.waitForToast("已切换为真实执行", "success");
  await page.waitForFunction(() => document.getElementById("engine-real-count").textContent === "真实执行 1 个策略");
  await page.locator("#engine-real-count").scrollIntoViewIfNeeded();
  await view.screenshot("run-controls-real-count");
  assert.deepEqual(view.errors, []);
});

test("急停 in real mode holds every send while it asks: the round's plan waits out the draw and its retries, 取消 lets it go once, 停止 stops", async (t) => {
  const context = await suite.fresh(t);
  await seed(context, [strategy("s1", "百位一码", "live")], "page-3");
  const view = await openConsole(context, suite.server, { query: "?profile=page-3&slot=main" });
  await view.enter();
  const { page } = view;
  await page.clock.install();
  // Refused before it reaches the page: the plan stays and is tried again.
  await view.answer("execute_platform_commands", { error: "真实页面窗口未打开" });
  const sends = async () => (await view.commands("execute_platform_commands")).map((call) => call.args.payload?.planId ?? "");
  const deliver = (drawn) => view.emit("platform-page-snapshot", { profile: "page-3", slot: "main", snapshot: shellSnapshot({ drawn }) });

  await deliver(3497965);
  await page.waitForFunction(() => document.getElementById("latest-issue").textContent === "3497965");
  await page.click("#live-mode-button");
  await view.waitForToast("已切换到真实：获得真实页面提交授权，每次提交都会核验期号、开盘状态和回执", "warning");
  await page.click("#engine-button");
  await page.waitForFunction(() => document.getElementById("engine-status").textContent === "真实运行中");
  await waitUntil(view, async () => (await sends()).length > 0, "the plan tried at the start");

  await page.click("#emergency-button");
  assert.equal(await page.evaluate(() => document.getElementById("confirm-dialog").open), true);
  assert.equal(await page.textContent("#confirm-title"), "停止当前工作区");
  assert.equal(await page.textContent("#confirm-message"), REAL_STOP_MESSAGE);
  await view.screenshot("emergency-stop-real");
  const before = await sends();

  // With the question open the page draws the round: the next round's plan
  // is made, and once the wait after the draw is over its retry sends nothing.
  await deliver(3497966);
  const retried = async () => {
    const stored = await view.storedWorkspace("main", "page-3");
    const waited = stored.offline.drawHistory[0]?.issue === "3497966" && stored.recovery.postDrawWaitUntil === null;
    return waited || (await sends()).length > before.length;
  };
  await page.clock.fastForward(9_000);
  await waitUntil(view, retried, "the retry after the wait");
  await page.clock.fastForward(20_000);
  await page.waitForTimeout(200);
  assert.deepEqual(await sends(), before, "nothing goes to the page while 急停 asks");
  assert.equal((await view.storedWorkspace("main", "page-3")).offline.runtimes.s1.pending.id, "s1:3497966");

  await page.click("#confirm-cancel");
  assert.equal(await page.evaluate(() => document.getElementById("confirm-dialog").open), false);
  await waitUntil(view, async () => (await sends()).length > before.length, "the held plan sent after 取消");
  assert.deepEqual((await sends()).slice(before.length), ["s1:3497966"], "取消: the held plan goes once");
  assert.equal(await page.textContent("#engine-status"), "真实运行中");

  await page.click("#emergency-button");
  await page.click("#confirm-ok");
  await view.waitForToast("操作已完成", "success");
  const stopped = await view.storedWorkspace("main", "page-3");
  assert.deepEqual([stopped.offline.settings.engineRunning, stopped.offline.engineStopReason], [false, "用户执行当前工作区急停"]);
  assert.deepEqual(view.errors, []);
});
