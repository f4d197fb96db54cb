// The live bridge in Chromium: platform snapshots delivered by the fake host
// reach the right workspace (or none), selector picks, the snapshot time-out,
// the platform window with and without the host, real mode and the
// emergency stop, login-address changes from the admin editor, and a burst
// of snapshots.
import { test } from "node:test";
import assert from "node:assert/strict";
import { inOrigin, openConsole, useConsoleSuite } from "./console-harness.js";
import { PHASE_RECORDS, shellSnapshot } from "./live-snapshots.js";
import { DEFAULT_LIVE_AUTHORIZATION_WORD } from "../../src/shared/live-authorization.js";
import { seenText, waitLimit } from "../wait-limits.js";

const PAGE_THREE = "?profile=page-3&slot=main";
const TIMEOUT_ERROR = "远程页面已打开，但未返回页面加载/DOM 快照";
const REGISTRY_KEY = "zarn.platform-registry.v1";

const suite = useConsoleSuite();
const fresh = (t) => suite.fresh(t);

async function enterConsole(t, options = {}) {
  const context = options.context ?? (await fresh(t));
  const view = await openConsole(context, suite.server, { query: PAGE_THREE, ...options });
  await view.enter();
  return view;
}

function deliver(view, profile, snapshot, slot = "main") {
  const payload = { snapshot };
  if (profile !== null) payload.profile = profile;
  if (slot !== null) payload.slot = slot;
  return view.emit("platform-page-snapshot", payload);
}

async function waitForText(view, selector, text) {
  await view.page.waitForFunction(([where, wanted]) => document.querySelector(where)?.textContent === wanted, [selector, text]);
}

// Reads the stored workspace until it passes the check; giving up, after a
// limit stretched like every wait, tells what was stored last.
async function waitForStored(view, profileId, predicate, arg) {
  const limitMs = waitLimit(5_000);
  const until = Date.now() + limitMs;
  let stored;
  for (;;) {
    stored = await view.storedWorkspace("main", profileId);
    if (stored && predicate(stored, arg)) return stored;
    if (Date.now() > until) break;
    await view.page.waitForTimeout(50);
  }
  throw new Error(`the ${profileId} workspace never reached the expected state within ${Math.round(limitMs / 1000)} s; last stored: ${seenText(stored)}`);
}

const drawIssues = (stored) => stored.offline.drawHistory.map((draw) => draw.issue);

test("snapshots reach the workspace of their profile and slot; other slots, foreign hosts and unnamed profiles change nothing", async (t) => {
  const view = await enterConsole(t);
  const { page } = view;

  await deliver(view, "page-3", shellSnapshot({ drawn: 3497970 }), "account-2");
  await deliver(view, "page-3", shellSnapshot({ drawn: 3497971, host: "www.zarn-three.example.evil.test" }));
  await deliver(view, "page-3", shellSnapshot({ drawn: 3497972, url: "not an address" }));
  await deliver(view, null, shellSnapshot({ drawn: 3497973 }));
  // Without a slot the event is this window's.
  await deliver(view, "page-3", shellSnapshot({ drawn: 3497965 }), null);
  await waitForText(view, "#latest-issue", "3497965");
  await waitForText(view, "#workspace-mode", "真实只读同步");
  assert.equal(await page.textContent("#workspace-source-banner"), "真实页面已连接开奖来自 legacy-result-page 的只读 DOM 快照；真实提交受授权和回执校验保护。");
  assert.deepEqual(await page.$$eval("#round-state > span", (spans) => spans.map((span) => span.textContent)), ["3497966期", "01:23", "开盘"]);
  assert.equal(await page.textContent("#metric-balance"), "1,000.00");
  const active = await waitForStored(view, "page-3", (stored) => stored.adapter.connectionState === "connected");
  assert.deepEqual(drawIssues(active), ["3497965"]);
  assert.deepEqual(active.offline.accountHistory.map((entry) => [entry.issue, entry.balance]), [["3497965", 1000]]);

  // Another configured profile: its own background workspace, never the active one.
  await deliver(view, "page-2", shellSnapshot({ drawn: 5000, digits: [9, 9, 9], host: "www.zarn-two.example.evil.test" }));
  await deliver(view, "page-2", shellSnapshot({ drawn: 5001, digits: [4, 5, 6], host: "www.zarn-two.example" }));
  const background = await waitForStored(view, "page-2", (stored) => stored.offline.drawHistory.length > 0);
  assert.deepEqual(drawIssues(background), ["5001"]);
  assert.equal(background.adapter.connectionState, "connected");
  await waitForText(view, '#page-topbar .page-tab[data-profile="page-2"] .page-tab-state', "在线");
  assert.equal(await page.textContent("#latest-issue"), "3497965");
  assert.deepEqual(drawIssues(await view.storedWorkspace("main", "page-3")), ["3497965"]);
  assert.deepEqual(view.errors, []);
});

test("a draw first read on the signed-out page reaches the workspace once the user has signed in", async (t) => {
  const view = await enterConsole(t);
  const signedOut = { loginState: "login-required", loggedIn: false, account: null, bodyText: "用户名 密码 登录" };
  await deliver(view, "page-3", shellSnapshot({ drawn: 3497965, ...signedOut }));
  await waitForText(view, "#latest-issue", "3497965");
  await deliver(view, "page-3", shellSnapshot({ drawn: 3497965 }));
  const stored = await waitForStored(view, "page-3", (workspace) => workspace.offline.drawHistory.length > 0);
  assert.deepEqual(drawIssues(stored), ["3497965"]);
  assert.deepEqual(view.errors, []);
});

test("a selector pick is saved only when this window asked for one", async (t) => {
  const view = await enterConsole(t);
  const { page } = view;
  const forged = (selector, drawn) => shellSnapshot({ drawn, selectorPick: { role: "send", selector, pickedAt: "2026-12-17T03:30:00.000Z" } });

  await deliver(view, "page-3", forged("#page-chose-this", 3497965));
  await waitForText(view, "#latest-issue", "3497965");
  assert.equal((await view.storedWorkspace("main", "page-3")).offline.settings.selectors.send, "");

  await view.answer("pick_platform_selector", { value: { profile: "page-3", role: "send", slot: "main", started: true } });
  await page.evaluate(() => window.__zarnRequestSelectorPick("send"));
  assert.deepEqual(await view.commands("pick_platform_selector"), [{ cmd: "pick_platform_selector", args: { profile: "page-3", slot: "main", role: "send" } }]);
  await deliver(view, "page-3", forged(".ws-submit", 3497965));
  await view.waitForToast("已保存发送按钮选择器", "success");
  assert.equal((await view.storedWorkspace("main", "page-3")).offline.settings.selectors.send, ".ws-submit");

  // One request, one pick: a second pick record is the page's own.
  await deliver(view, "page-3", forged("#second", 3497966));
  await waitForText(view, "#latest-issue", "3497966");
  assert.equal((await view.storedWorkspace("main", "page-3")).offline.settings.selectors.send, ".ws-submit");

  await view.answer("pick_platform_selector", { error: "请先打开人工登录容器" });
  assert.equal(await page.evaluate(() => window.__zarnRequestSelectorPick("input").catch((error) => error)), "请先打开人工登录容器");
  await deliver(view, "page-3", shellSnapshot({ drawn: 3497967, selectorPick: { role: "input", selector: "#amount" } }));
  await waitForText(view, "#latest-issue", "3497967");
  assert.equal((await view.storedWorkspace("main", "page-3")).offline.settings.selectors.input, "");
});

test("the platform window opens through the host and the snapshot time-out reaches only the profile it was armed for", async (t) => {
  const view = await enterConsole(t);
  const { page } = view;
  await page.clock.install();
  await view.answer("open_platform_login_window", { value: { focused: false, label: "platform-page-3-main", manual: true, opened: true } });

  await page.click("#embedded-login-button");
  await view.waitForToast("人工登录容器已打开，请完成伪装页和账号登录；桌面端不会保存密码", "success");
  assert.deepEqual(await view.commands("open_platform_login_window"), [
    { cmd: "open_platform_login_window", args: { profile: "page-3", slot: "main", loginUrl: "https://www.zarn-three.example/", title: "www.zarn-three.example" } },
  ]);

  // page-3's window stays silent while the user moves to page-2.
  await page.click('#page-topbar .page-tab[data-profile="page-2"]');
  await view.waitForToast("已切换到www.zarn-two.example", "success");
  await page.clock.fastForward(8000);
  const parked = await waitForStored(view, "page-3", (stored) => stored.adapter.lastError?.message === TIMEOUT_ERROR);
  assert.equal(parked.adapter.connectionState, "error");
  assert.equal((await view.storedWorkspace("main", "page-2")).adapter.lastError, null);
  assert.equal(await page.textContent("#adapter-sync-state"), "未同步");

  // page-2: a load that finishes in time cancels the time-out; one that
  // never reports back is recorded on its own page.
  await page.click("#embedded-login-button");
  await deliver(view, "page-2", { ...PHASE_RECORDS.started, url: "https://www.zarn-two.example/" });
  await deliver(view, "page-2", shellSnapshot({ drawn: 5001, host: "www.zarn-two.example" }));
  await waitForText(view, "#latest-issue", "5001");
  await page.clock.fastForward(8000);
  await page.waitForTimeout(100);
  assert.equal(await page.textContent("#adapter-sync-state").then((text) => text.startsWith("已同步")), true);
  await deliver(view, "page-2", { ...PHASE_RECORDS.started, url: "https://www.zarn-two.example/" });
  await page.clock.fastForward(8000);
  await waitForText(view, "#adapter-sync-state", `失败：${TIMEOUT_ERROR}`);
  assert.equal(await page.$eval("#connection-text", (node) => node.parentElement.classList.contains("error")), true, "shown in red");

  await view.answer("open_platform_login_window", { error: "无法打开人工登录窗口: no display" });
  await page.click("#embedded-login-button");
  await view.waitForToast("无法打开人工登录窗口: no display", "error");
});

test("without the host the login address opens in a browser window of its own, and only a refused popup is reported", async (t) => {
  const context = await fresh(t);
  const address = `${suite.server.origin}/__blank.html`;
  await inOrigin(context, suite.server, ([key, value]) => localStorage.setItem(key, JSON.stringify(value)), [
    REGISTRY_KEY,
    [{ id: "page-1", loginUrl: address }, { id: "page-5", loginUrl: null }],
  ]);
  const view = await openConsole(context, suite.server, { host: false, query: "?profile=page-1&slot=main" });
  const { page } = view;
  await view.enter();
  assert.equal(await page.textContent("#embedded-login-domain"), address);

  const [popup] = await Promise.all([page.waitForEvent("popup"), page.click("#embedded-login-button")]);
  await popup.waitForURL(address);
  assert.deepEqual(await popup.evaluate(() => [window.opener, document.referrer]), [null, ""]);
  await view.waitForToast("人工登录容器已打开，请完成伪装页和账号登录；桌面端不会保存密码", "success");
  assert.equal((await view.toasts()).some((toast) => toast.text === "浏览器阻止了登录窗口"), false);

  await page.evaluate(() => {
    window.open = () => null;
  });
  await page.click("#embedded-login-button");
  await view.waitForToast("浏览器阻止了登录窗口", "error");

  await page.click('#page-topbar .page-tab[data-profile="page-5"]');
  await view.waitForToast("已切换到www.zarn-five.example", "success");
  assert.equal(await page.isDisabled("#embedded-login-button"), true);
  assert.equal(await page.textContent("#embedded-login-domain"), "未配置页面地址");
  assert.equal(await page.textContent("#embedded-login-status"), "当前页面还没有可用地址，请到设置填写；不会读取或保存账号密码。");
  assert.equal(await page.textContent("#workspace-source-banner"), "官网 API 演练每 60 秒读取官网兼容数据源（jnd-proxy.zarn.example 自动回退）的最新公开开奖并推进本地策略；不会登录游戏站点，也不会真实下注，计划只生成模拟回执。");
});

test("real mode authorises without typing and never shows the word; the emergency stop withdraws live authority", async (t) => {
  const view = await enterConsole(t);
  const { page } = view;
  await deliver(view, "page-3", shellSnapshot({ drawn: 3497965 }));
  await waitForText(view, "#workspace-mode", "真实只读同步");

  await page.dblclick("#live-mode-button");
  await view.waitForToast("已切换到真实：获得真实页面提交授权，每次提交都会核验期号、开盘状态和回执", "warning");
  const authorised = (await view.storedWorkspace("main", "page-3")).offline.settings;
  assert.deepEqual(
    ["autoAdvance", "autoAdvanceUnlocked", "liveExecutionAuthorized", "armed", "dryRun", "offlineOnly", "engineRunning"].map((key) => authorised[key]),
    [true, true, true, true, false, false, false],
  );
  await waitForText(view, "#workspace-mode", "真实执行已授权");
  assert.equal(await page.textContent("#embedded-login-status"), "已读取登录后的真实页面。自动模式已获授权，提交前仍会校验期号、开盘和真实回执。");
  assert.equal(await page.isHidden("#simulation-source"), true);
  assert.equal((await page.evaluate(() => document.body.innerText)).includes(DEFAULT_LIVE_AUTHORIZATION_WORD), false);

  await page.click("#engine-button");
  await waitForText(view, "#engine-status", "真实运行中");
  assert.equal(await page.textContent("#engine-stop-reason"), "真实运行中；每次提交都要通过期号、开盘和回执校验");
  await view.screenshot("live-panel-real-mode");

  await page.click("#emergency-button");
  await page.click("#confirm-ok");
  await view.waitForToast("操作已完成", "success");
  const stopped = await view.storedWorkspace("main", "page-3");
  assert.deepEqual(
    ["engineRunning", "autoAdvance", "autoAdvanceUnlocked", "liveExecutionAuthorized", "armed", "dryRun", "offlineOnly"].map((key) => stopped.offline.settings[key]),
    [false, false, false, false, false, true, true],
  );
  assert.equal(stopped.offline.engineStopReason, "用户执行当前工作区急停");
  await waitForText(view, "#workspace-mode", "真实只读同步");
  assert.equal(await page.getAttribute("#dry-mode-button", "aria-pressed"), "true");

  // After the stop a new draw sends nothing to the page.
  const sentBefore = (await view.commands("execute_platform_commands")).length;
  await deliver(view, "page-3", shellSnapshot({ drawn: 3497966, digits: [1, 0, 0] }));
  await waitForText(view, "#latest-issue", "3497966");
  await page.waitForTimeout(200);
  assert.equal((await view.commands("execute_platform_commands")).length, sentBefore);

  // The command executor every page adapter gets: a payload goes to the
  // host for the profile and slot it names.
  await view.answer("execute_platform_commands", { value: { ok: true, sentCount: 1 } });
  const answer = await page.evaluate(async () => {
    const { createPlatformCommandExecutor } = await import("/ui/host-bridge.js");
    return createPlatformCommandExecutor()({ profileId: "page-3", slot: "main", planId: "s1:3497966" });
  });
  assert.deepEqual(answer, { ok: true, sentCount: 1 });
  assert.deepEqual((await view.commands("execute_platform_commands")).at(-1).args, {
    profile: "page-3",
    slot: "main",
    payload: { profileId: "page-3", slot: "main", planId: "s1:3497966" },
  });
});

test("a new login address from the admin editor stops the run, closes the stale window and keeps its closing quiet", async (t) => {
  const context = await fresh(t);
  const view = await enterConsole(t, { context });
  const { page } = view;
  await deliver(view, "page-3", shellSnapshot({ drawn: 3497965 }));
  await waitForText(view, "#workspace-mode", "真实只读同步");
  await page.click("#live-mode-button");
  await waitForText(view, "#workspace-mode", "真实执行已授权");
  const writeRegistry = (value) => inOrigin(context, suite.server, ([key, entries]) => localStorage.setItem(key, JSON.stringify(entries)), [REGISTRY_KEY, value]);

  // A new subtitle only: the window and live authority stay.
  await writeRegistry([{ id: "page-3", subtitle: "<b>新副标题</b>" }]);
  await waitForText(view, "#profile-subtitle", "<b>新副标题</b>");
  assert.equal((await view.storedWorkspace("main", "page-3")).offline.settings.liveExecutionAuthorized, true);
  assert.deepEqual(await view.commands("close_platform_login_window"), []);

  await view.answer("close_platform_login_window", { value: { closed: true, label: "platform-page-3-main" } });
  await writeRegistry([{ id: "page-3", loginUrl: "https://vip2.zarn-three.example/" }]);
  await view.waitForToast("管理后台已更新当前页面入口，请重新登录", "warning");
  assert.deepEqual(await view.commands("close_platform_login_window"), [{ cmd: "close_platform_login_window", args: { profile: "page-3", slot: "main" } }]);
  const safe = (await view.storedWorkspace("main", "page-3")).offline.settings;
  assert.deepEqual([safe.autoAdvance, safe.liveExecutionAuthorized, safe.armed, safe.dryRun], [false, false, false, true]);
  assert.equal(await page.textContent("#embedded-login-domain"), "https://vip2.zarn-three.example/");
  await waitForText(view, "#workspace-mode", "官网 API 演练");

  // The window the console closed reports nothing; one the user closes does.
  await deliver(view, "page-3", PHASE_RECORDS.windowClosed);
  await page.waitForTimeout(150);
  assert.equal(await page.isHidden("#reconnect-page-button"), true);
  await deliver(view, "page-3", PHASE_RECORDS.windowClosed);
  await page.waitForSelector("#reconnect-page-button", { state: "visible" });

  await view.answer("close_platform_login_window", { error: "无法关闭窗口" });
  await writeRegistry([{ id: "page-3", loginUrl: "https://vip3.zarn-three.example/" }]);
  await view.waitForToast("管理后台已更新当前页面入口，旧登录窗口未能自动关闭，请手动关闭后重新登录", "warning");

  // A repoint that closed no window: the next window-closed event is the user's own.
  await view.answer("close_platform_login_window", { value: { closed: false } });
  await writeRegistry([{ id: "page-3", loginUrl: "https://vip4.zarn-three.example/" }]);
  await waitForText(view, "#embedded-login-domain", "https://vip4.zarn-three.example/");
  await page.waitForSelector("#reconnect-page-button", { state: "hidden" });
  await deliver(view, "page-3", PHASE_RECORDS.windowClosed);
  await page.waitForSelector("#reconnect-page-button", { state: "visible" });
});

test("a new login address for a background profile reaches its workspace: its old window closes and its tab opens on the new address", async (t) => {
  const context = await fresh(t);
  const view = await enterConsole(t, { context });
  const { page } = view;
  await deliver(view, "page-3", shellSnapshot({ drawn: 3497965 }));
  await page.click("#live-mode-button");
  await waitForText(view, "#workspace-mode", "真实执行已授权");
  await deliver(view, "page-2", shellSnapshot({ drawn: 5001, host: "www.zarn-two.example" }));
  await waitForText(view, '#page-topbar .page-tab[data-profile="page-2"] .page-tab-state', "在线");

  await view.answer("close_platform_login_window", { value: { closed: true, label: "platform-page-2-main" } });
  const address = "https://new.zarn-two.example/";
  await inOrigin(context, suite.server, ([key, entries]) => localStorage.setItem(key, JSON.stringify(entries)), [REGISTRY_KEY, [{ id: "page-2", loginUrl: address }]]);
  await page.waitForFunction(() => document.querySelector('#page-topbar .page-tab[data-profile="page-2"] .page-tab-state')?.textContent === "切换");
  assert.deepEqual(await view.commands("close_platform_login_window"), [{ cmd: "close_platform_login_window", args: { profile: "page-2", slot: "main" } }]);
  assert.equal((await view.storedWorkspace("main", "page-3")).offline.settings.liveExecutionAuthorized, true, "the active workspace keeps its authority");

  await page.click('#page-topbar .page-tab[data-profile="page-2"]');
  await waitForText(view, "#embedded-login-domain", address);
  // A snapshot of the new address feeds the workspace.
  await deliver(view, "page-2", shellSnapshot({ drawn: 5002, host: "new.zarn-two.example" }));
  await waitForText(view, "#latest-issue", "5002");
  assert.deepEqual(view.errors, []);
});

test("a burst of snapshots is handled in arrival order, one at a time", async (t) => {
  const view = await enterConsole(t);
  const { page } = view;
  await view.answer("pick_platform_selector", { value: { started: true } });
  await page.evaluate(() => window.__zarnRequestSelectorPick("result"));
  const first = 4000100;
  const burst = Array.from({ length: 12 }, (_, index) =>
    shellSnapshot({
      drawn: first + index,
      digits: [index % 10, (index + 3) % 10, (index + 7) % 10],
      balance: 1000 + index,
      selectorPick: index === 0 ? { role: "result", selector: "#WS_side_periodno" } : null,
    }),
  );
  await page.evaluate((payloads) => {
    for (const snapshot of payloads) window.__fakeQuend.emit("platform-page-snapshot", { profile: "page-3", slot: "main", snapshot });
  }, burst);
  const last = String(first + burst.length - 1);
  const stored = await waitForStored(view, "page-3", (workspace, issue) => workspace.offline.drawHistory[0]?.issue === issue && workspace.offline.accountHistory.length === burst.length, last);
  assert.deepEqual(drawIssues(stored), burst.map((_, index) => String(first + index)).reverse());
  assert.deepEqual(stored.offline.accountHistory.map((entry) => entry.balance), burst.map((_, index) => 1000 + index).reverse());
  assert.equal(stored.offline.settings.selectors.result, "#WS_side_periodno");
  await waitForText(view, "#latest-issue", last);
  assert.equal(await page.textContent("#metric-balance"), "1,011.00");
  assert.deepEqual(view.errors, []);
});

// Page-3 and page-2 workspaces with one strategy each, as an older console
// saved them in local storage.
function seedStrategies(keys) {
  return import("/core/workspace.js").then(({ createUnifiedState }) => {
    for (const [profileId, key] of keys) {
      const strategies = [{ id: "s1", name: "百位一码", type: "custom-set", play: "one", position: 0, codes: ["1"], baseStake: 1, ladder: [1, 2], enabled: true }];
      localStorage.setItem(key, JSON.stringify(createUnifiedState({ profileId, strategies })));
    }
  });
}

async function startRealRun(view, profileId, tabToast) {
  const { page } = view;
  if (tabToast) {
    await page.click(`#page-topbar .page-tab[data-profile="${profileId}"]`);
    await view.waitForToast(tabToast, "success");
  }
  await page.click("#live-mode-button");
  await waitForStored(view, profileId, (stored) => stored.offline.settings.liveExecutionAuthorized === true);
  await page.click("#engine-button");
  await waitForStored(view, profileId, (stored) => stored.offline.settings.engineRunning === true);
}

test("a new draw from the page waits out the post-draw wait before live plans go, on the active and a background workspace; a new login address stops both runs", async (t) => {
  const context = await fresh(t);
  await inOrigin(context, suite.server, seedStrategies, [
    ["page-3", "zarn-unified-desktop-v1:main:profile:page-3"],
    ["page-2", "zarn-unified-desktop-v1:main:profile:page-2"],
  ]);
  const view = await enterConsole(t, { context });
  const { page } = view;
  await page.clock.install();
  // Refused before it reaches the page: the plan stays and is tried again.
  await view.answer("execute_platform_commands", { error: "真实页面窗口未打开" });
  const sentTo = async () => (await view.commands("execute_platform_commands")).map((call) => call.args.profile);

  // page-2 runs in real mode, then goes to the background; page-3 runs in front.
  await startRealRun(view, "page-2", "已切换到www.zarn-two.example");
  await startRealRun(view, "page-3", "已切换到www.zarn-three.example");

  const waiting = (issue) => (stored) => stored.offline.drawHistory[0]?.issue === issue && Boolean(stored.recovery.postDrawWaitUntil) && stored.offline.runtimes.s1?.pending?.executionMode === "live";
  await deliver(view, "page-3", shellSnapshot({ drawn: 3497965 }));
  await waitForStored(view, "page-3", waiting("3497965"));
  assert.deepEqual(await sentTo(), [], "the active workspace's plan waits");
  await deliver(view, "page-2", shellSnapshot({ drawn: 5001, host: "www.zarn-two.example" }));
  await waitForStored(view, "page-2", waiting("5001"));
  assert.deepEqual(await sentTo(), [], "the background workspace's plan waits");

  await page.clock.fastForward(9000);
  await page.waitForFunction(() => {
    const profiles = window.__fakeQuend.calls.filter((call) => call.cmd === "execute_platform_commands").map((call) => call.args.profile);
    return profiles.includes("page-3") && profiles.includes("page-2");
  });

  await view.answer("close_platform_login_window", { value: { closed: true } });
  await inOrigin(context, suite.server, ([key, entries]) => localStorage.setItem(key, JSON.stringify(entries)), [
    REGISTRY_KEY,
    [{ id: "page-3", loginUrl: "https://vip2.zarn-three.example/" }, { id: "page-2", loginUrl: "https://new.zarn-two.example/" }],
  ]);
  for (const profileId of ["page-3", "page-2"]) {
    const stopped = await waitForStored(view, profileId, (stored) => stored.offline.settings.liveExecutionAuthorized === false);
    assert.deepEqual([stopped.offline.settings.engineRunning, stopped.offline.engineStopReason], [false, "管理后台已更新当前页面入口"], profileId);
  }
  assert.deepEqual(view.errors, []);
});

test("a background workspace with a plan in review reconciles at most every 4 s, however often its page reports", async (t) => {
  const context = await fresh(t);
  await inOrigin(context, suite.server, seedStrategies, [["page-2", "zarn-unified-desktop-v1:main:profile:page-2"]]);
  // The plan's order may be on the platform: it waits for the order list.
  await inOrigin(context, suite.server, (key) => {
    const stored = JSON.parse(localStorage.getItem(key));
    stored.offline.runtimes.s1.pending = {
      id: "s1:5001", strategyId: "s1", targetIssue: "5002", executionMode: "live", play: "one", position: 0, codes: ["1"], roundCost: 1,
      dispatchStatus: "partial", dispatchDetail: "回执超时，等待只读对账", requiresReview: true, uncertain: true, touchedServer: true,
    };
    localStorage.setItem(key, JSON.stringify(stored));
  }, "zarn-unified-desktop-v1:main:profile:page-2");
  const view = await enterConsole(t, { context });
  const { page } = view;
  await page.clock.install();
  await view.answer("execute_platform_commands", { error: "真实页面窗口未打开" });
  const attempts = async () => (await view.storedWorkspace("main", "page-2")).offline.runtimes.s1.pending.reconcileAttempts ?? 0;
  const report = (balance) => deliver(view, "page-2", shellSnapshot({ drawn: 5001, host: "www.zarn-two.example", balance }));

  await report(1000);
  await waitForStored(view, "page-2", (stored) => stored.offline.runtimes.s1.pending.reconcileAttempts === 1);
  for (const balance of [1001, 1002, 1003]) await report(balance);
  await waitForStored(view, "page-2", (stored) => stored.offline.accountHistory.some((entry) => entry.balance === 1003));
  assert.equal(await attempts(), 1, "page reports within 4 s reconcile nothing");

  await page.clock.fastForward(4100);
  await report(1004);
  await waitForStored(view, "page-2", (stored) => stored.offline.accountHistory.some((entry) => entry.balance === 1004));
  assert.equal(await attempts(), 2, "the next report after 4 s reconciles again");
  assert.deepEqual(view.errors, []);
});

test("back to rehearsal takes live authority out of the stored settings; a second click on the engine button while it starts or stops does nothing; the rehearsal source stays while the engine runs", async (t) => {
  const view = await enterConsole(t);
  const { page } = view;
  await page.click("#live-mode-button");
  await waitForStored(view, "page-3", (stored) => stored.offline.settings.liveExecutionAuthorized === true);
  await page.click("#dry-mode-button");
  await view.waitForToast("已切换为官网 API 演练", "success");
  const rehearsal = (await view.storedWorkspace("main", "page-3")).offline.settings;
  assert.deepEqual(
    ["autoAdvance", "autoAdvanceUnlocked", "liveExecutionAuthorized"].map((key) => rehearsal[key]),
    [false, false, false],
  );

  await page.selectOption("#simulation-source", "local-random");
  await view.waitForToast("演练源已切换为本地随机序列", "success");
  // A second click that reaches the button before the screen disables it.
  const clickTwice = () =>
    page.evaluate(() => {
      const button = document.getElementById("engine-button");
      button.click();
      button.disabled = false;
      button.click();
    });
  const workspaceEvents = async (status) => (await view.storedWorkspace("main", "page-3")).events.filter((event) => event.type === "workspace" && event.status === status).length;
  await clickTwice();
  await waitForText(view, "#engine-status", "演练运行中");
  await page.waitForTimeout(200);
  assert.equal(await workspaceEvents("running"), 1, "started once");

  // A source change that reaches the list while the engine runs.
  await page.evaluate(() => {
    const select = document.getElementById("simulation-source");
    select.disabled = false;
    select.value = "zarn-online";
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
  await view.waitForToast("请先停止工作区，再切换演练数据源", "warning");
  assert.equal(await page.inputValue("#simulation-source"), "local-random");
  assert.equal((await view.storedWorkspace("main", "page-3")).offline.settings.simulationSource, "local-random");

  await clickTwice();
  await waitForText(view, "#engine-status", "已停止");
  await page.waitForTimeout(200);
  assert.deepEqual([await workspaceEvents("stopped"), await workspaceEvents("running")], [1, 1], "stopped once, not started again");
  assert.deepEqual(view.errors, []);
});
