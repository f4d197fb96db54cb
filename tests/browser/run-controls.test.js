// The run controls as a user meets them: 启动 stays under the pointer while
// the source and the mode change, and real mode says how many strategies a
// run would bet for.
import { test } from "node:test";
import assert from "node:assert/strict";
import { inOrigin, openConsole, useConsoleSuite } from "./console-harness.js";
import { waitLimit } from "../wait-limits.js";

const suite = useConsoleSuite();

const strategy = (id, name, executionMode) => ({ id, name, type: "custom-set", play: "one", position: 0, codes: ["1", "2"], baseStake: 1, ladder: [1], enabled: true, executionMode });

function seed(context, strategies) {
  return inOrigin(context, suite.server, async (list) => {
    const { DesktopController } = await import("/core/desktop-controller.js");
    const { IndexedDbStorage } = await import("/core/profile-store.js");
    const controller = new DesktopController({ storage: new IndexedDbStorage({ legacyStorage: null }), appKey: "zarn-unified-desktop-v1", slot: "main" });
    await controller.load("page-new-home");
    await controller.saveStrategies(list);
  }, strategies);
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

test("two new workspaces rehearse different local draws, each the sequence of the seed kept in it", async (t) => {
  const rehearsed = [];
  for (const run of [1, 2]) {
    const view = await openConsole(await suite.fresh(t), suite.server);
    await view.enter();
    const { page } = view;
    await page.selectOption("#simulation-source", "local-random");
    await view.waitForToast("演练源已切换为本地随机序列", "success");
    await page.click("#engine-button");
    await page.waitForFunction(() => document.getElementById("latest-issue").textContent === "0003", null, { timeout: waitLimit(15_000) });
    await page.click("#engine-button");
    const stored = await view.storedWorkspace("main", "page-new-home");
    const draws = stored.offline.drawHistory
      .filter((entry) => ["0001", "0002", "0003"].includes(entry.issue))
      .sort((a, b) => a.issue.localeCompare(b.issue))
      .map((entry) => entry.digits.join(""));
    const expected = await page.evaluate(async (seed) => {
      const { generateMockDraw } = await import("/adapters/mock-adapter.js");
      return [0, 1, 2].map((cursor) => generateMockDraw(seed, cursor).digits.join(""));
    }, stored.rehearsalSeed);
    assert.deepEqual(draws, expected, `run ${run}: the draws follow the workspace's own seed`);
    rehearsed.push({ seed: stored.rehearsalSeed, draws });
    assert.deepEqual(view.errors, []);
  }
  assert.notEqual(rehearsed[0].seed, rehearsed[1].seed);
  assert.notDeepEqual(rehearsed[0].draws, rehearsed[1].draws, "two workspaces meet different draws");
});
