// The console shell in Chromium, driven as a user does: the start gate,
// entering, page tabs and the profile selector, further windows, the
// confirmation dialog, toasts, and workspaces that survive a reload.
import { test } from "node:test";
import assert from "node:assert/strict";
import { useConsoleSuite, inOrigin, openConsole } from "./console-harness.js";
import { PHASE_RECORDS, shellSnapshot } from "./live-snapshots.js";

const bed = useConsoleSuite();
const fresh = (t) => bed.fresh(t);

const WORKSPACE_KEY = (slot, profileId) => `zarn-unified-desktop-v1:${slot}:profile:${profileId}`;

// Saves, as an older console did in local storage, a running workspace with
// live authority and one strategy.
function seedLegacyLiveWorkspace(key) {
  return import("/core/workspace.js").then(({ createUnifiedState, startWorkspace }) => {
    const created = createUnifiedState({
      profileId: "page-new-home",
      settings: { liveExecutionAuthorized: true, autoAdvanceUnlocked: true, armed: true, dryRun: false, offlineOnly: false },
      strategies: [{ id: "old-a", name: "旧策略甲", type: "custom-set", play: "one", position: 0, codes: ["1"], baseStake: 1, ladder: [1, 2] }],
    });
    localStorage.setItem(key, JSON.stringify(startWorkspace(created)));
  });
}

test("the gate asks for consent on every load; ticking enables entry; entering shows the console", async (t) => {
  const view = await openConsole(await fresh(t), bed.server);
  const { page } = view;
  await view.waitForState("gate");
  assert.deepEqual(await page.evaluate(() => {
    const shell = document.getElementById("app-shell");
    return { hidden: shell.hidden, inert: shell.inert, gate: !document.getElementById("start-gate").hidden };
  }), { hidden: true, inert: true, gate: true });
  assert.equal(await page.isDisabled("#eula-continue"), true);
  await page.check("#eula-checkbox");
  assert.equal(await page.isDisabled("#eula-continue"), false);
  await page.uncheck("#eula-checkbox");
  assert.equal(await page.isDisabled("#eula-continue"), true, "unticking disables entry again");
  await view.screenshot("console-gate");

  await view.enter();
  assert.deepEqual(await view.commands(), [{ cmd: "accept_eula", args: { agreed: true } }]);
  assert.equal(await page.isHidden("#start-gate"), true);
  assert.equal(await page.evaluate(() => location.search), "?profile=page-new-home&slot=main");
  assert.equal(await page.textContent("#build-badge"), "v1.2.94");
  assert.equal(await page.inputValue("#profile-select"), "page-new-home");
  assert.deepEqual(await page.$$eval("#page-topbar .page-tab", (tabs) => tabs.map((tab) => tab.textContent)), [
    "机器人192.0.2.61:8081切换",
    "1home.zarn-one.example当前",
    "2www.zarn-two.example切换",
    "3www.zarn-three.example切换",
    "4www.zarn-four.example切换",
    "5www.zarn-five.example切换",
  ]);
  assert.deepEqual(await page.$$eval("#window-list .window-entry", (entries) => entries.map((entry) => entry.textContent)), ["主窗口当前"]);
  assert.equal(await page.textContent("#rail-window-count"), "1 个");
  await page.waitForTimeout(300);
  await view.screenshot("console-main");

  await page.reload();
  await view.waitForState("gate");
  assert.equal(await page.isChecked("#eula-checkbox"), false);
  assert.equal(await page.isDisabled("#eula-continue"), true);
});

test("a refused consent keeps the gate and shows the host's text as text", async (t) => {
  const view = await openConsole(await fresh(t), bed.server, { answers: { accept_eula: { error: "<b>协议服务不可用</b>" } } });
  await view.waitForState("gate");
  await view.page.check("#eula-checkbox");
  await view.page.click("#eula-continue");
  await view.waitForToast("协议确认失败：<b>协议服务不可用</b>", "error");
  assert.equal(await view.page.$$eval("#toast-stack b", (nodes) => nodes.length), 0);
  assert.equal(await view.page.evaluate(() => document.documentElement.dataset.consoleState), "gate");
  assert.equal(await view.page.isHidden("#app-shell"), true);
});

test("without the host the console enters in rehearsal and explains that it cannot open windows", async (t) => {
  const context = await fresh(t);
  await inOrigin(context, bed.server, seedLegacyLiveWorkspace, WORKSPACE_KEY("main", "page-new-home"));
  const view = await openConsole(context, bed.server, { host: false });
  await view.enter();
  await view.page.click("#new-window-button");
  await view.waitForToast("浏览器预览模式不支持创建桌面独立窗口", "info");
  assert.equal(await view.page.$$eval("#window-list .window-entry", (entries) => entries.length), 1);
  const saved = await view.storedWorkspace("main", "page-new-home");
  assert.equal(saved.offline.settings.engineRunning, false);
  assert.equal(saved.offline.settings.liveExecutionAuthorized, false);
  await view.screenshot("console-main-without-host");
});

test("page tabs and the profile selector switch the active profile and the window remembers it", async (t) => {
  const context = await fresh(t);
  await inOrigin(context, bed.server, (key) => {
    localStorage.setItem(key, JSON.stringify([{ id: "page-2", subtitle: '<img src=x onerror="window.__injected=1">' }]));
  }, "zarn.platform-registry.v1");
  const view = await openConsole(context, bed.server);
  const { page } = view;
  await view.enter();

  await page.click('#page-topbar .page-tab[data-profile="page-2"]');
  await view.waitForToast("已切换到www.zarn-two.example", "success");
  assert.equal(await page.inputValue("#profile-select"), "page-2");
  assert.equal(await page.textContent("#page-topbar .page-tab.active"), "2www.zarn-two.example当前");
  assert.equal(await page.getAttribute('#page-topbar .page-tab[data-profile="page-2"]', "title"), '2号页面 · <img src=x onerror="window.__injected=1">');
  assert.equal(await page.evaluate(() => location.search), "?profile=page-2&slot=main");
  assert.equal(await page.evaluate(() => localStorage.getItem("zarn-unified-desktop-v1:main:active-profile")), "page-2");
  assert.equal(await page.textContent("#rail-profile-name"), "www.zarn-two.example");

  await page.selectOption("#profile-select", "page-new-home");
  await view.waitForToast("已切换到home.zarn-one.example", "success");
  assert.equal(await page.textContent("#page-topbar .page-tab.active"), "1home.zarn-one.example当前");
  assert.equal(await page.evaluate(() => window.__injected ?? null), null);
  assert.deepEqual(view.errors, []);
});

test("a further window opens through the host, enters without asking again and is focused when opened again", async (t) => {
  const context = await fresh(t);
  const main = await openConsole(context, bed.server);
  await main.enter();
  await main.page.click("#new-window-button");
  await main.waitForToast("已打开account-2", "success");
  assert.deepEqual(await main.commands("open_profile_window"), [{ cmd: "open_profile_window", args: { profile: "page-new-home", slot: "account-2" } }]);
  assert.deepEqual(await main.page.$$eval("#window-list .window-entry", (entries) => entries.map((entry) => entry.textContent)), [
    "主窗口当前",
    "account-2打开/聚焦",
  ]);

  // What the native side places into the window it builds for account-2.
  const second = await openConsole(context, bed.server, {
    query: "",
    windowContext: { processEulaAccepted: true, profile: "page-new-home", secondary: true, slot: "account-2" },
  });
  await second.waitForState("entered");
  assert.deepEqual(await second.commands("accept_eula"), [], "consent inherited from the process");
  assert.equal(await second.page.evaluate(() => location.search), "?profile=page-new-home&slot=account-2");
  assert.deepEqual(await second.page.$$eval("#window-list .window-entry", (entries) => entries.map((entry) => entry.textContent)), [
    "主窗口打开/聚焦",
    "account-2当前",
  ]);
  assert.notEqual(await second.storedWorkspace("account-2", "page-new-home"), null, "the window keeps its own workspace");
  await second.screenshot("console-second-window");

  await main.page.click('#window-list .window-entry[data-slot="account-2"]');
  await main.waitForToast("已聚焦account-2", "success");
  await main.answer("open_profile_window", { error: "无法创建独立窗口: label in use" });
  await main.page.click("#new-window-button");
  await main.waitForToast("无法创建独立窗口: label in use", "error");

  // Consent is inherited only by a secondary window whose context says so.
  for (const windowContext of [
    { processEulaAccepted: false, profile: "page-new-home", secondary: true, slot: "account-3" },
    { processEulaAccepted: true, profile: "page-new-home", secondary: false, slot: "main" },
  ]) {
    const other = await openConsole(context, bed.server, { query: "", windowContext });
    await other.waitForState("gate");
    await other.page.close();
  }
});

test("two windows of one slot on one profile: the second shows it read-only, never saves it, and takes over when the first closes", async (t) => {
  const context = await fresh(t);
  const further = (profile) => ({ query: "", windowContext: { processEulaAccepted: true, profile, secondary: true, slot: "account-2" } });
  const first = await openConsole(context, bed.server, further("page-new-home"));
  await first.waitForState("entered");
  await first.page.selectOption("#simulation-source", "local-random");
  await first.page.click("#engine-button");
  await first.page.waitForFunction(() => document.getElementById("engine-button").textContent === "停止");
  const running = await first.storedWorkspace("account-2", "page-new-home");
  assert.equal(running.offline.settings.engineRunning, true);

  const second = await openConsole(context, bed.server, further("page-2"));
  await second.waitForState("entered");
  await second.page.selectOption("#profile-select", "page-new-home");
  const heldElsewhere = "该页面配置已在另一个窗口中打开：本窗口只读，不会计划或发送投注；关闭另一个窗口后本窗口自动接管";
  await second.waitForToast(heldElsewhere, "warning");
  assert.equal(await second.page.textContent("#workspace-source-banner strong"), "本窗口只读");
  assert.equal(await second.page.textContent("#engine-stop-reason"), heldElsewhere);
  for (const id of ["engine-button", "live-mode-button", "dry-mode-button"]) {
    assert.equal(await second.page.isDisabled(`#${id}`), true, id);
  }
  await second.screenshot("console-workspace-held-elsewhere");
  // The page's snapshots of this slot may reach the second window: shown, never recorded.
  const snapshot = shellSnapshot({ host: "home.zarn-one.example", drawn: 3497970 });
  await second.emit("platform-page-snapshot", { profile: "page-new-home", slot: "account-2", snapshot });
  await second.page.waitForTimeout(500);
  assert.deepEqual((await second.toasts()).filter((toast) => toast.level === "error"), []);
  const stored = await second.storedWorkspace("account-2", "page-new-home");
  assert.equal(stored.offline.settings.engineRunning, true, "the first window's run is not stopped from the second");
  assert.equal(stored.offline.drawHistory.some((draw) => draw.issue === "3497970"), false, "nothing recorded from the second window");
  // A page load that never reports back times out here too: shown, never saved, no error.
  await second.page.clock.install();
  await second.emit("platform-page-snapshot", { profile: "page-new-home", slot: "account-2", snapshot: { ...PHASE_RECORDS.started, url: "https://home.zarn-one.example/" } });
  await second.page.clock.fastForward(8000);
  await second.page.waitForTimeout(300);
  assert.deepEqual((await second.toasts()).filter((toast) => toast.level === "error"), []);
  assert.equal(await second.page.isHidden("#storage-alert"), true);
  assert.equal((await second.storedWorkspace("account-2", "page-new-home")).adapter.lastError?.message ?? null, null, "the time-out is not saved from the second window");

  await first.page.close();
  await second.waitForToast("另一个窗口已关闭，本窗口已接管该页面配置", "success");
  assert.equal(await second.page.isDisabled("#engine-button"), false);
  assert.notEqual(await second.page.textContent("#workspace-source-banner strong"), "本窗口只读");
  const taken = await second.storedWorkspace("account-2", "page-new-home");
  assert.equal(taken.offline.settings.engineRunning, false, "taken over stopped and safe");
  assert.deepEqual(second.errors, []);
});

test("a window's own platform workspace, held by another window when it started, is run from it once that window closes", async (t) => {
  const context = await fresh(t);
  const further = (profile, query = "") => ({ query, windowContext: { processEulaAccepted: true, profile, secondary: true, slot: "account-2" } });
  const holder = await openConsole(context, bed.server, further("page-2"));
  await holder.waitForState("entered");
  await holder.page.selectOption("#profile-select", "page-new-home");
  await holder.page.waitForFunction(() => new URLSearchParams(location.search).get("profile") === "page-new-home");
  // The window opened for page-new-home shows page-3 now: its own profile's
  // page snapshots still come here, to a background workspace.
  const home = await openConsole(context, bed.server, further("page-new-home", "?profile=page-3&slot=account-2"));
  await home.waitForState("entered");
  const drawn = async (issue) => (await home.storedWorkspace("account-2", "page-new-home"))?.offline.drawHistory.some((draw) => draw.issue === issue) === true;
  const emitDraw = (issue) =>
    home.emit("platform-page-snapshot", { profile: "page-new-home", slot: "account-2", snapshot: shellSnapshot({ host: "home.zarn-one.example", drawn: Number(issue) }) });
  await emitDraw("3497970");
  await home.page.waitForTimeout(500);
  assert.equal(await drawn("3497970"), false, "not recorded while the other window holds it");

  await holder.page.close();
  await home.page.waitForTimeout(1000);
  await emitDraw("3497971");
  let recorded = false;
  for (let tries = 0; tries < 50 && !recorded; tries += 1) {
    recorded = await drawn("3497971");
    if (!recorded) await home.page.waitForTimeout(100);
  }
  assert.equal(recorded, true, "the page's draw reaches its workspace once this window holds it");
  assert.deepEqual(home.errors, []);
});

test("a window showing a workspace read-only switches away from it without a page error", async (t) => {
  const context = await fresh(t);
  const further = (profile) => ({ query: "", windowContext: { processEulaAccepted: true, profile, secondary: true, slot: "account-2" } });
  const holder = await openConsole(context, bed.server, further("page-new-home"));
  await holder.waitForState("entered");
  const second = await openConsole(context, bed.server, further("page-2"));
  await second.waitForState("entered");
  await second.page.selectOption("#profile-select", "page-new-home");
  await second.waitForToast("该页面配置已在另一个窗口中打开：本窗口只读，不会计划或发送投注；关闭另一个窗口后本窗口自动接管", "warning");
  await second.page.selectOption("#profile-select", "page-2");
  await second.page.waitForFunction(() => new URLSearchParams(location.search).get("profile") === "page-2");
  await second.page.waitForTimeout(300);
  assert.equal(await second.page.isDisabled("#engine-button"), false);
  assert.deepEqual(second.errors.map(String), []);
});

test("the emergency stop goes through the confirmation dialog", async (t) => {
  const view = await openConsole(await fresh(t), bed.server);
  const { page } = view;
  await view.enter();
  await page.click("#emergency-button");
  assert.equal(await page.evaluate(() => document.getElementById("confirm-dialog").open), true);
  assert.equal(await page.textContent("#confirm-title"), "停止当前工作区");
  assert.equal(await page.textContent("#confirm-message"), "停止当前页面配置的演练，已有本地记录保留。");
  await view.screenshot("console-confirm");
  await page.click("#confirm-cancel");
  assert.equal(await page.evaluate(() => document.getElementById("confirm-dialog").open), false);
  assert.equal((await view.storedWorkspace("main", "page-new-home")).offline.engineStopReason, "", "cancelled: nothing stopped");

  await page.click("#emergency-button");
  await page.click("#confirm-ok");
  await view.waitForToast("操作已完成", "success");
  assert.equal((await view.storedWorkspace("main", "page-new-home")).offline.engineStopReason, "用户执行当前工作区急停");
});

test("workspaces live in IndexedDB across reloads; an older local-storage save is moved there once", async (t) => {
  const context = await fresh(t);
  await inOrigin(context, bed.server, seedLegacyLiveWorkspace, WORKSPACE_KEY("main", "page-new-home"));
  const view = await openConsole(context, bed.server);
  const { page } = view;
  await view.enter();

  const moved = await view.storedWorkspace("main", "page-new-home");
  assert.deepEqual(moved.offline.strategies.map((strategy) => strategy.name), ["旧策略甲"]);
  assert.equal(moved.offline.settings.engineRunning, false);
  assert.equal(moved.offline.engineStopReason, "软件启动时自动运行已重置为停止状态");
  assert.deepEqual([moved.offline.settings.armed, moved.offline.settings.dryRun, moved.offline.settings.offlineOnly], [false, true, true]);
  assert.equal(await page.evaluate((key) => localStorage.getItem(key), WORKSPACE_KEY("main", "page-new-home")), null);

  await page.click("#sound-toggle-button");
  await view.waitForToast("声音提醒已关闭", "success");
  await page.click('#page-topbar .page-tab[data-profile="page-3"]');
  await view.waitForToast("已切换到www.zarn-three.example", "success");

  await page.reload();
  await view.enter();
  assert.equal(await page.inputValue("#profile-select"), "page-3", "the slot's last profile comes back");
  assert.equal(await page.textContent("#sound-toggle-label"), "声音：关");
  const again = await view.storedWorkspace("main", "page-new-home");
  assert.deepEqual(again.offline.strategies.map((strategy) => strategy.name), ["旧策略甲"]);
  assert.equal(again.offline.settings.soundAlerts, false);
});

test("a failed save stays on screen, the workspace in memory is kept, and the next good save clears it", async (t) => {
  const view = await openConsole(await fresh(t), bed.server);
  const { page } = view;
  await view.enter();
  await page.evaluate(() => {
    window.__realPut = IDBObjectStore.prototype.put;
    IDBObjectStore.prototype.put = function () {
      throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    };
  });
  await page.click("#sound-toggle-button");
  await page.waitForSelector("#storage-alert:not([hidden])");
  assert.match(await page.textContent("#storage-alert"), /^工作区保存失败：存储空间不足。当前数据仍保留在本窗口内存中/);
  await view.waitForToast("工作区保存失败：存储空间不足", "error");
  assert.equal(await page.textContent("#sound-toggle-label"), "声音：关");
  await view.screenshot("console-save-failed");

  await page.evaluate(() => {
    IDBObjectStore.prototype.put = window.__realPut;
  });
  await page.click("#sound-toggle-button");
  await view.waitForToast("声音提醒已开启", "success");
  await page.waitForSelector("#storage-alert", { state: "hidden" });
  assert.equal((await view.storedWorkspace("main", "page-new-home")).offline.settings.soundAlerts, true);
});

test("a download offers the file under its name", async (t) => {
  const view = await openConsole(await fresh(t), bed.server, { host: false });
  await view.waitForState("gate");
  const [file] = await Promise.all([
    view.page.waitForEvent("download"),
    view.page.evaluate(async () => {
      const { download } = await import("/ui/console-context.js");
      download({ document }, "Zarn统一控制台-page-3-配置.json", '{"version":37}');
    }),
  ]);
  assert.equal(file.suggestedFilename(), "Zarn统一控制台-page-3-配置.json");
  const { readFile } = await import("node:fs/promises");
  assert.equal(await readFile(await file.path(), "utf8"), '{"version":37}');
});

test("copying falls back to the copy command and reports a failure when neither way copies", async (t) => {
  const view = await openConsole(await fresh(t), bed.server, { host: false });
  await view.waitForState("gate");
  const outcomes = await view.page.evaluate(async () => {
    const { copyText } = await import("/ui/console-context.js");
    const cases = [
      { clipboard: "ok", command: false },
      { clipboard: "refused", command: true },
      { clipboard: "refused", command: false },
      { clipboard: "missing", command: false },
    ];
    const results = [];
    for (const { clipboard, command } of cases) {
      const writes = [];
      const navigator = clipboard === "missing" ? {} : {
        clipboard: { writeText: (text) => (clipboard === "ok" ? (writes.push(text), Promise.resolve()) : Promise.reject(new DOMException("denied", "NotAllowedError"))) },
      };
      document.execCommand = () => command;
      try {
        await copyText({ window: { navigator }, document }, "计划 1");
        results.push({ ok: true, writes });
      } catch (error) {
        results.push({ ok: false, message: error.message });
      }
    }
    return results;
  });
  assert.deepEqual(outcomes, [
    { ok: true, writes: ["计划 1"] },
    { ok: true, writes: [] },
    { ok: false, message: "复制失败：剪贴板不可用，请手动选择文本复制" },
    { ok: false, message: "复制失败：剪贴板不可用，请手动选择文本复制" },
  ]);
});

// Where an element stands on the screen, to the pixel.
function placeOf(page, selector) {
  return page.$eval(selector, (node) => {
    const box = node.getBoundingClientRect();
    return { x: Math.round(box.x), y: Math.round(box.y), width: Math.round(box.width) };
  });
}

test("header controls, page tabs and 同步历史 stay put while the texts beside them change", async (t) => {
  const view = await openConsole(await fresh(t), bed.server);
  await view.enter();
  const { page } = view;
  const setText = (selector, text) => page.$eval(selector, (node, value) => { node.textContent = value; }, text);
  // whether a text shows whole in its element
  const whole = (selector) => page.$eval(selector, (node) => node.scrollWidth <= node.clientWidth);

  const select = await placeOf(page, "#profile-select");
  for (const text of ["官网 API 演练", "自动演练", "真实执行已授权", "真实只读同步", "等待真实连接"]) {
    await setText("#workspace-mode", text);
    assert.deepEqual(await placeOf(page, "#profile-select"), select, `the mode chip reads ${text}`);
    assert.ok(await whole("#workspace-mode"), `${text} shows whole`);
  }
  for (const text of ["检查更新中", "更新失败，可继续使用", "发现新版本 v12.10.100", "更新安装中 100%", "已是最新版本"]) {
    await setText("#update-status", text);
    assert.deepEqual(await placeOf(page, "#profile-select"), select, `the update chip reads ${text}`);
    assert.ok(await whole("#update-status"), `${text} shows whole`);
  }

  const tabs = () => page.$$eval("#page-topbar .page-tab", (nodes) => nodes.map((node) => Math.round(node.getBoundingClientRect().x)));
  const before = await tabs();
  for (const word of ["运行中", "在线", "当前"]) {
    await setText("#page-topbar .page-tab.active .page-tab-state", word);
    assert.deepEqual(await tabs(), before, `the first tab reads ${word}`);
  }
  await view.screenshot("console-header");

  await page.click("#tab-simulation");
  await page.waitForSelector("#sync-history-button", { state: "visible" });
  const sync = await placeOf(page, "#sync-history-button");
  for (const text of ["号码筛选 (8)", "号码筛选 (800)", "号码筛选 (1000)", "号码筛选"]) {
    await setText("#desktop-filter-button > span:last-child", text);
    assert.deepEqual(await placeOf(page, "#sync-history-button"), sync, `the filter button reads ${text}`);
    assert.ok(await whole("#desktop-filter-button"), `${text} shows whole`);
  }
  assert.deepEqual(view.errors, []);
});

test("the page is named with a word beside its figure: the selector, the panel title and the window's page", async (t) => {
  const view = await openConsole(await fresh(t), bed.server);
  await view.enter();
  const { page } = view;
  const options = await page.$$eval("#profile-select option", (nodes) => nodes.map((node) => node.textContent));
  assert.deepEqual(options.slice(0, 3), ["机器人页面", "1号页面", "2号页面"]);
  assert.equal(await page.$eval("#profile-select", (select) => select.selectedOptions[0].textContent), "1号页面");
  assert.equal(await page.textContent("#profile-title"), "1号页面");
  // the tabs keep the short badge beside the page's host
  assert.equal(await page.textContent("#page-topbar .page-tab.active .profile-badge"), "1");
  assert.deepEqual(view.errors, []);
});
