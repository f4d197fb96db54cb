// The settings tab in Chromium, driven as a user does: edits that survive
// renders, saving and its refusals, each export downloaded and read back,
// the configuration import with its confirmation, and the clearing actions.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { VIEWPORT, useConsoleSuite, inOrigin, openConsole } from "./console-harness.js";

const bed = useConsoleSuite();
const fresh = (t) => bed.fresh(t);

// Stores a page-new-home workspace of slot main with two strategies and
// three settlements (one live), before the console first loads.
function seedWorkspace(seed) {
  return Promise.all([import("/core/workspace.js"), import("/core/profile-store.js")]).then(
    async ([{ createUnifiedState }, { IndexedDbStorage, ProfileStore }]) => {
      const strategy = (id, name) => ({ id, name, type: "custom-set", play: "one", position: 0, codes: ["1"], baseStake: 1, ladder: [1, 2], enabled: true });
      const state = createUnifiedState({
        profileId: "page-new-home",
        settings: { stopLoss: 300, takeProfit: 500, postDrawDelaySeconds: 8 },
        strategies: [strategy("a", "甲"), strategy("b", seed.formulaName)],
      });
      const entry = (issue, executionMode, hit, gross, net, cost) => ({
        type: "settlement", status: "settled", issue, executionMode, hit, gross, net, cost, time: `2026-03-01T0${issue.slice(-1)}:00:00.000Z`,
      });
      state.offline.runtimes.a.settlementHistory = [entry("20260301002", "live", true, 9.8, 8.8, 1), entry("20260301001", "dry-run", false, 0, -1, 1)];
      state.offline.runtimes.b.settlementHistory = [entry("20260301003", "dry-run", false, 0, -2, 2)];
      state.dispatch.receipts = [{ planId: "a:20260301002", status: "confirmed", issue: "20260301002" }];
      const review = (strategyId, issue, roundCost) => ({
        id: `${strategyId}:${issue}`, strategyId, issue, targetIssue: issue, executionMode: "live", archiveStatus: "needs-review", requiresReview: true, roundCost,
      });
      if (seed.reviewPlans) {
        // a real plan of an earlier round left for review, one from a former
        // extension save, and real-session totals
        state.offline.runtimes.a.pending = review("a", "20260301004", 12);
        state.legacyImport = { historicalPlans: [review("b", "20260228090", 5)] };
        state.offline.liveSession = { ...state.offline.liveSession, net: 40, totalStaked: 120, wins: 2, losses: 1 };
      }
      if (seed.cents) {
        // amounts as sums of tenths leave them: 0.1 + 0.2, 0.98 - 1
        state.offline.runtimes.a.pending = { ...review("a", "20260301004", 0.1) };
        state.legacyImport = { historicalPlans: [review("b", "20260228090", 0.2)] };
        state.offline.runtimes.a.settlementHistory = [entry("20260301002", "live", true, 0.1 * 9.8, 0.1 * 9.8 - 0.1, 0.1)];
        state.offline.runtimes.b.settlementHistory = [];
        state.offline.liveSession = { ...state.offline.liveSession, net: 65, totalStaked: 86.2, wins: 2, losses: 1 };
      }
      await new ProfileStore({ storage: new IndexedDbStorage(), appKey: "zarn-unified-desktop-v1:main" }).save(state);
    },
  );
}

async function openSettings(view) {
  await view.page.click("#tab-settings");
  await view.page.waitForSelector("#settings-form", { state: "visible" });
}

// The settings tab of a console entered over the seeded workspace.
async function openSeededSettings(t, formulaName, extra = {}) {
  const context = await fresh(t);
  await inOrigin(context, bed.server, seedWorkspace, { formulaName, ...extra });
  const view = await openConsole(context, bed.server);
  await view.enter();
  await openSettings(view);
  return view;
}

async function download(page, button) {
  const [file] = await Promise.all([page.waitForEvent("download"), page.click(button)]);
  return { name: file.suggestedFilename(), bytes: await readFile(await file.path()) };
}

test("settings: edits survive renders, a save stores them, blank or negative limits are refused", async (t) => {
  const view = await openConsole(await fresh(t), bed.server);
  await view.enter();
  const { page } = view;
  await openSettings(view);
  assert.deepEqual(
    await page.evaluate(() => ["setting-stop-loss", "setting-take-profit", "setting-post-draw-delay", "setting-live-schedule-start", "setting-live-schedule-stop"].map((id) => document.getElementById(id).value)),
    ["1000", "1000", "8", "09:00", "18:00"],
  );
  assert.equal(await page.textContent("#setting-live-schedule-status"), "未启用");

  // typing, a render while typing, then another render after the focus left
  await page.fill("#setting-stop-loss", "250");
  await page.evaluate(() => document.getElementById("tab-settings").click());
  await page.focus("#setting-take-profit");
  await page.fill("#setting-take-profit", "");
  await page.click("#tab-strategies");
  await page.click("#tab-settings");
  await page.click("#sound-toggle-button"); // a setting change renders every screen
  await page.click("#sound-toggle-button");
  assert.equal(await page.inputValue("#setting-stop-loss"), "250");

  // a blank take-profit is refused and nothing is stored
  await page.click("#settings-form button[type=submit]");
  await view.waitForToast("止盈不能留空：请填写金额，填 0 表示不设止盈", "error");
  let stored = await view.storedWorkspace("main", "page-new-home");
  assert.deepEqual([stored.offline.settings.stopLoss, stored.offline.settings.takeProfit], [1000, 1000]);

  const refusals = [
    ["#setting-stop-loss", "-5", "止损不能是负数"],
    ["#setting-stop-loss", "", "止损不能留空：请填写金额，填 0 表示不设止损"],
  ];
  await page.fill("#setting-take-profit", "600");
  for (const [field, value, message] of refusals) {
    await page.fill(field, value);
    await page.click("#settings-form button[type=submit]");
    await view.waitForToast(message, "error");
  }

  await page.fill("#setting-stop-loss", "0");
  await page.fill("#setting-post-draw-delay", "12.7");
  await page.check("#setting-live-schedule-enabled");
  await page.fill("#setting-live-schedule-start", "00:00");
  await page.fill("#setting-live-schedule-stop", "23:59");
  await page.click("#settings-form button[type=submit]");
  await view.waitForToast("运行设置已保存", "success");
  stored = await view.storedWorkspace("main", "page-new-home");
  const settings = stored.offline.settings;
  assert.deepEqual(
    [settings.stopLoss, settings.takeProfit, settings.postDrawDelaySeconds, settings.liveSchedule],
    [0, 600, 12, { enabled: true, startTime: "00:00", stopTime: "23:59", timeZone: "Asia/Shanghai" }],
  );
  assert.equal(await page.evaluate(() => document.getElementById("settings-form").contains(document.activeElement)), false);
  assert.equal(await page.inputValue("#setting-post-draw-delay"), "12");
  const status = await page.textContent("#setting-live-schedule-status");
  assert.ok(["当前处于运行窗口", "当前在窗口外，自动运行将等待"].includes(status), status);
  await page.evaluate(() => document.getElementById("toast-stack").replaceChildren());
  await view.screenshot("settings-tab");

  // a window that starts where it stops says so
  await page.fill("#setting-live-schedule-start", "09:00");
  await page.fill("#setting-live-schedule-stop", "09:00");
  await page.click("#settings-form button[type=submit]");
  await view.waitForToast("运行设置已保存", "success");
  assert.deepEqual(
    await page.$eval("#setting-live-schedule-status", (line) => [line.textContent, line.dataset.tone]),
    ["开始时间和停止时间不能相同", "error"],
  );
});

test("the run window: its label says it holds real sending, an unsaved tick says so, a refused time is marked at its field", async (t) => {
  const view = await openConsole(await fresh(t), bed.server);
  await view.enter();
  await openSettings(view);
  const { page } = view;
  const status = () => page.$eval("#setting-live-schedule-status", (line) => [line.textContent, line.dataset.tone]);
  const invalid = (field) => page.$eval(field, (input) => input.getAttribute("aria-invalid"));
  assert.equal(
    await page.textContent("label:has(#setting-live-schedule-enabled) small"),
    "按北京时间限制真实发送；窗口外不发送真实计划，继续读取页面和演练。",
  );
  assert.deepEqual(await status(), ["未启用", ""]);

  await page.check("#setting-live-schedule-enabled");
  const unsaved = ["运行窗口的修改尚未保存：点“保存设置”后生效", "unsaved"];
  assert.deepEqual(await status(), unsaved, "a ticked box not yet saved");
  await page.uncheck("#setting-live-schedule-enabled");
  assert.deepEqual(await status(), ["未启用", ""], "back as saved");
  await page.check("#setting-live-schedule-enabled");

  await page.fill("#setting-live-schedule-start", "25:70");
  await page.click("#settings-form button[type=submit]");
  await view.waitForToast("开始时间请填写 24 小时制时间，例如 09:00 或 18:30", "error");
  assert.equal(await invalid("#setting-live-schedule-start"), "true", "the refused field is marked");
  assert.equal(await page.evaluate(() => document.activeElement.id), "setting-live-schedule-start");
  assert.equal(await invalid("#setting-live-schedule-stop"), null);
  assert.deepEqual(await status(), unsaved);
  await page.evaluate(() => document.getElementById("toast-stack").replaceChildren());
  await view.screenshot("settings-schedule-refused");

  await page.fill("#setting-live-schedule-start", "00:00");
  assert.equal(await invalid("#setting-live-schedule-start"), null, "a change takes the mark away");
  await page.fill("#setting-live-schedule-stop", "23:59");
  await page.click("#settings-form button[type=submit]");
  await view.waitForToast("运行设置已保存", "success");
  const [saved] = await status();
  assert.ok(["当前处于运行窗口", "当前在窗口外，自动运行将等待"].includes(saved), saved);
  assert.deepEqual(view.errors, []);
});

test("exports: configuration, all data and the settlement CSV, each read back", async (t) => {
  const view = await openSeededSettings(t, "=HYPERLINK(\"x\")");
  const { page } = view;

  const config = await download(page, "#export-config-button");
  assert.equal(config.name, "Zarn统一控制台-page-new-home-配置.json");
  // The host saves under a name of its own choice (numbered when the name is
  // taken) and says which: the toast names that file, and only that one.
  await view.emit("download-saved", { name: "Zarn统一控制台-page-new-home-配置 (2).json" });
  await view.waitForToast("文件已保存到下载文件夹：Zarn统一控制台-page-new-home-配置 (2).json", "info");
  assert.deepEqual((await view.toasts()).filter((toast) => toast.text.startsWith("文件已保存")).length, 1);
  const configText = config.bytes.toString("utf8");
  assert.match(configText, /^\{\n {2}"version": 37,\n {2}"profileId": "page-new-home",/);
  const parsed = JSON.parse(configText);
  assert.deepEqual(Object.keys(parsed), ["version", "profileId", "settings", "strategies"]);
  assert.deepEqual(parsed.strategies.map((s) => s.name), ["甲", "=HYPERLINK(\"x\")"]);
  assert.equal(parsed.settings.stopLoss, 300);
  await view.waitForToast("配置已导出", "success");

  const data = await download(page, "#export-data-button");
  assert.equal(data.name, "Zarn统一控制台-page-new-home-完整数据.json");
  const exported = JSON.parse(data.bytes.toString("utf8"));
  assert.equal(exported.schemaVersion, 37);
  assert.deepEqual(exported.profile, { id: "page-new-home", name: exported.profile.name, slot: "main" });
  assert.equal(exported.strategyRecords.a.settlementHistory.length, 2);
  assert.equal(exported.receipts.length, 1);
  await view.waitForToast("全部数据已导出", "success");

  const csv = await download(page, "#export-csv-button");
  assert.equal(csv.name, "Zarn统一控制台-page-new-home-演练记录.csv");
  await view.emit("download-failed", {});
  await view.waitForToast("文件未能保存：下载文件夹无法写入，请检查该文件夹后重新导出", "error");
  assert.deepEqual([...csv.bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf], "byte-order mark");
  const lines = csv.bytes.toString("utf8").slice(1).split("\r\n");
  const profileName = exported.profile.name;
  assert.deepEqual(lines, [
    '"页面","策略名称","期号","模式","结果","实际赢分","净分","成本","时间"',
    `"${profileName}","甲","20260301002","真实","命中","9.8","8.8","1","2026-03-01T02:00:00.000Z"`,
    `"${profileName}","甲","20260301001","演练","未中","0","-1","1","2026-03-01T01:00:00.000Z"`,
    `"${profileName}","'=HYPERLINK(""x"")","20260301003","演练","未中","0","-2","2","2026-03-01T03:00:00.000Z"`,
  ]);
  await view.waitForToast("记录已导出", "success");
});

test("import: a configuration replaces strategies only after confirmation, never with live authority", async (t) => {
  const view = await openSeededSettings(t, "乙");
  const { page } = view;
  const config = {
    version: 37,
    profileId: "page-2",
    settings: { stopLoss: 77, takeProfit: 88, liveExecutionAuthorized: true, armed: true, dryRun: false, offlineOnly: false, engineRunning: true },
    strategies: [{ id: "x", name: "导入的丙", type: "custom-set", play: "one", position: 1, codes: ["5"], baseStake: 2, ladder: [1], enabled: true }],
  };
  const file = (name, text) => ({ name, mimeType: "application/json", buffer: Buffer.from(text) });

  await page.setInputFiles("#import-config-input", file("配置.json", JSON.stringify(config)));
  await page.waitForSelector("#confirm-dialog[open]");
  assert.equal(await page.textContent("#confirm-title"), "导入配置");
  assert.equal(
    await page.textContent("#confirm-message"),
    "导入会替换当前配置的2 个策略、2 个策略的运行记录、1 条回执；导入后工作区保持停止和演练状态，不会恢复真实授权。",
  );
  await page.click("#confirm-cancel");
  let stored = await view.storedWorkspace("main", "page-new-home");
  assert.deepEqual(stored.offline.strategies.map((s) => s.name), ["甲", "乙"], "cancelled: nothing replaced");
  assert.equal(await page.inputValue("#import-config-input"), "", "the picker is reset");

  await page.setInputFiles("#import-config-input", file("配置.json", JSON.stringify(config)));
  await page.waitForSelector("#confirm-dialog[open]");
  await page.click("#confirm-ok");
  await view.waitForToast("配置已导入", "success");
  stored = await view.storedWorkspace("main", "page-new-home");
  const settings = stored.offline.settings;
  assert.deepEqual(stored.offline.strategies.map((s) => s.name), ["导入的丙"]);
  assert.deepEqual(
    [settings.stopLoss, settings.takeProfit, settings.engineRunning, settings.liveExecutionAuthorized, settings.armed, settings.dryRun, settings.offlineOnly],
    [77, 88, false, false, false, true, true],
  );
  assert.deepEqual(stored.dispatch.receipts, []);
  assert.equal(await page.inputValue("#setting-stop-loss"), "77");

  // a former extension save
  const legacy = { version: "2.1", settings: { dryRun: true }, strategies: [{ id: "old", name: "旧策略", type: "custom-set", play: "one", codes: ["3"] }], drawHistory: [] };
  await page.setInputFiles("#import-config-input", file("legacy.json", JSON.stringify(legacy)));
  await page.click("#confirm-ok");
  await view.waitForToast("旧扩展配置与历史已迁移", "success");

  // failures, parsing included
  const failures = [
    ["broken.json", "{not json", /^导入失败：/],
    ["empty.json", JSON.stringify({ strategies: [] }), /^导入失败：配置缺少策略列表$/],
  ];
  for (const [name, text, message] of failures) {
    await page.setInputFiles("#import-config-input", file(name, text));
    // The file is read first: the refusal shows, or the confirmation opens
    // before it (then the user confirms and the refusal follows).
    const refused = (pattern) => [...document.querySelectorAll("#toast-stack .toast.error")].some((node) => new RegExp(pattern).test(node.textContent));
    await page.waitForFunction(
      (pattern) =>
        document.querySelector("#confirm-dialog[open]") !== null ||
        [...document.querySelectorAll("#toast-stack .toast.error")].some((node) => new RegExp(pattern).test(node.textContent)),
      message.source,
    );
    if (await page.isVisible("#confirm-dialog[open]")) await page.click("#confirm-ok");
    await page.waitForFunction(refused, message.source);
  }
  stored = await view.storedWorkspace("main", "page-new-home");
  assert.deepEqual(stored.offline.strategies.map((s) => s.name), ["旧策略"]);
});

test("clearing run logs and the session go through the confirmation dialog", async (t) => {
  const view = await openSeededSettings(t, "乙");
  const { page } = view;
  const cases = [
    ["#clear-logs-button", "清空运行明细", "清空当前配置的事件与运行明细；策略结算统计保留。", (s) => s.events.length === 0 && s.offline.runtimes.a.settlementHistory.length === 2],
    ["#reset-session-button", "重置当前场次", "清零当前配置的策略运行状态和统计，保留策略与开奖历史。", (s) => s.offline.runtimes.a.settlementHistory.length === 0 && s.offline.strategies.length === 2],
  ];
  for (const [button, title, message, check] of cases) {
    await page.click(button);
    assert.deepEqual([await page.textContent("#confirm-title"), await page.textContent("#confirm-message")], [title, message]);
    await page.click("#confirm-ok");
    await view.waitForToast("操作已完成", "success");
    assert.ok(check(await view.storedWorkspace("main", "page-new-home")), title);
  }
});

test("money reads to the cent: the review clearing, the settlement CSV and the live panel's figures in one format", async (t) => {
  const view = await openSeededSettings(t, "乙", { cents: true });
  const { page } = view;
  assert.deepEqual(
    await page.evaluate(() => ["metric-real-net", "metric-total-flow"].map((id) => document.getElementById(id).textContent)),
    ["+65.00", "86.20"],
  );
  await page.evaluate(() => document.getElementById("metric-real-net").scrollIntoView({ block: "center" }));
  await view.screenshot("live-panel-money");

  await page.waitForSelector("#clear-review-plans-button:not([disabled])");
  await page.click("#clear-review-plans-button");
  assert.equal(await page.textContent("#confirm-message"), "清除 2 项历史待核对记录（预计成本 0.30）。当前待执行计划、策略和真实回执都会保留。");
  await page.click("#confirm-cancel");

  const csv = await download(page, "#export-csv-button");
  const lines = csv.bytes.toString("utf8").slice(1).split("\r\n");
  assert.match(lines[1], /^"[^"]*","甲","20260301002","真实","命中","0\.98","0\.88","0\.1","2026-03-01T02:00:00\.000Z"$/);
});

test("the live panel's and the plan queue's clearing actions confirm first and keep what they promise", async (t) => {
  const view = await openSeededSettings(t, "乙", { reviewPlans: true });
  const { page } = view;
  // the plan queue enables its button while it shows review plans
  await page.waitForSelector("#clear-review-plans-button:not([disabled])");

  await page.click("#clear-review-plans-button");
  assert.deepEqual(
    [await page.textContent("#confirm-title"), await page.textContent("#confirm-message")],
    ["清除待核对记录", "清除 2 项历史待核对记录（预计成本 17.00）。当前待执行计划、策略和真实回执都会保留。"],
  );
  await page.click("#confirm-cancel");
  let stored = await view.storedWorkspace("main", "page-new-home");
  assert.equal(stored.offline.runtimes.a.pending?.id, "a:20260301004", "cancelled: nothing cleared");

  await page.click("#clear-review-plans-button");
  await page.click("#confirm-ok");
  await view.waitForToast("操作已完成", "success");
  stored = await view.storedWorkspace("main", "page-new-home");
  assert.deepEqual([stored.offline.runtimes.a.pending, stored.legacyImport.historicalPlans, stored.dispatch.receipts.length], [null, [], 1]);
  // nothing left to clear: the button is off, and a click asks nothing
  await page.waitForSelector("#clear-review-plans-button[disabled]");
  await page.evaluate(() => {
    const button = document.getElementById("clear-review-plans-button");
    button.disabled = false;
    button.click();
  });
  assert.equal(await page.isVisible("#confirm-dialog[open]"), false);

  await page.click("#clear-live-session-button");
  assert.deepEqual(
    [await page.textContent("#confirm-title"), await page.textContent("#confirm-message")],
    ["清除真实总数据", "只清除顶部真实投注场次汇总；策略统计、详细记录、待核对计划和回执都会保留。"],
  );
  await page.click("#confirm-ok");
  await view.waitForToast("操作已完成", "success");
  stored = await view.storedWorkspace("main", "page-new-home");
  const { net, totalStaked, wins, losses } = stored.offline.liveSession;
  assert.deepEqual([net, totalStaked, wins, losses], [0, 0, 0, 0]);
  assert.equal(stored.offline.runtimes.a.settlementHistory.length, 2, "strategy records are kept");
});

test("the run window's times read as 24-hour HH:MM on an English-language machine too", async (t) => {
  const context = await bed.browser.newContext({ viewport: VIEWPORT, locale: "en-US", timezoneId: "America/New_York" });
  t.after(() => context.close());
  await context.route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (route) => route.abort("internetdisconnected"));
  const view = await openConsole(context, bed.server);
  await view.enter();
  const { page } = view;
  await openSettings(view);
  assert.deepEqual([await page.inputValue("#setting-live-schedule-start"), await page.inputValue("#setting-live-schedule-stop")], ["09:00", "18:00"]);
  assert.deepEqual(await page.$$eval("#setting-live-schedule-start, #setting-live-schedule-stop", (inputs) => inputs.map((input) => input.type)), ["text", "text"], "no picker with the machine's AM/PM clock");
  await page.check("#setting-live-schedule-enabled");
  await page.locator("#setting-live-schedule-start").scrollIntoViewIfNeeded();
  await view.screenshot("settings-tab-en-us");

  for (const typed of ["9.30", "24:00", "930"]) {
    await page.fill("#setting-live-schedule-start", typed);
    await page.click("#settings-form button[type=submit]");
    await view.waitForToast("开始时间请填写 24 小时制时间，例如 09:00 或 18:30", "error");
  }
  assert.equal((await view.storedWorkspace("main", "page-new-home")).offline.settings.liveSchedule.enabled, false, "nothing stored");
  await page.fill("#setting-live-schedule-start", "9:05");
  await page.fill("#setting-live-schedule-stop", "21:30");
  await page.click("#settings-form button[type=submit]");
  await view.waitForToast("运行设置已保存", "success");
  const { liveSchedule } = (await view.storedWorkspace("main", "page-new-home")).offline.settings;
  assert.deepEqual([liveSchedule.startTime, liveSchedule.stopTime], ["09:05", "21:30"]);
  assert.equal(await page.inputValue("#setting-live-schedule-start"), "09:05");

  // a Chinese input method in full-width mode types "０９：３０"
  await page.fill("#setting-live-schedule-stop", "２２：４５");
  await page.$$eval("#toast-stack .toast", (toasts) => toasts.forEach((toast) => toast.remove()));
  await page.click("#settings-form button[type=submit]");
  await view.waitForToast("运行设置已保存", "success");
  assert.equal((await view.storedWorkspace("main", "page-new-home")).offline.settings.liveSchedule.stopTime, "22:45");
  assert.deepEqual(view.errors, []);
});
