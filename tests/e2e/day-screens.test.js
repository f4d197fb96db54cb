// A tour of every screen of the real program as a user meets it, at the
// window size the console opens with: the gate, the update offer, the
// strategy cards, detail and editor, the recipe library, the settings and
// backtest tabs, the confirm dialog, the filter page, the rehearsal running,
// the admin editor and a platform window. Each is saved as a picture for a
// person to look at; the test checks what a user reads and that no panel's
// content spills out of it.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { acceptAgreement, consoleState, SCREENSHOTS, ADMIN_WINDOW as ADMIN, SHELL_PLATFORM_WINDOW as PLATFORM } from "./day-harness.js";
import { startLiveDay } from "./live-day.js";
import { probeReport } from "./console-probe.js";

const PREVIOUS = { issue: "6300000", digits: [2, 8, 5], time: "2026-12-17 10:00:00" };

let day;
let platform;
let run;
let user;
let hands;

before(async () => {
  day = await startLiveDay({
    round: { issue: "6300001", phase: "open", countdownSeconds: 900, previous: PREVIOUS },
    update: { mode: "newer", version: "9.9.9", notes: "修复若干问题" },
    seed: "day-screens-seed.js",
  });
  ({ platform, run, user, hands } = day);
  mkdirSync(SCREENSHOTS, { recursive: true });
});

after(async () => {
  await day?.stop();
});

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const snapshot = (name, window = "main") => run.snapshot(path.join(SCREENSHOTS, `e2e-screens-${name}.png`), window);
const isOpen = (dialog) => user.read("console", `document.getElementById(${JSON.stringify(dialog)}).open`);

async function openedBy(selector, dialog) {
  await user.click("console", selector);
  await user.waitFor(() => isOpen(dialog), `${dialog} to open`);
}

async function closedBy(selector, dialog) {
  await user.click("console", selector);
  await user.waitFor(async () => !(await isOpen(dialog)), `${dialog} to close`);
}

// Chooses an option of a select with the keyboard, as the list opens as a
// menu of its own; on a loaded machine the menu can open late and take the
// keys as they come, so the user looks and tries again.
async function choose(selector, value) {
  for (let attempt = 1; ; attempt += 1) {
    const steps = await user.read("console", `(() => {
      const select = document.querySelector(${JSON.stringify(selector)});
      return [...select.options].findIndex((option) => option.value === ${JSON.stringify(value)}) - select.selectedIndex;
    })()`);
    if (steps === 0) return;
    await user.click("console", selector);
    await pause(700);
    for (let step = 0; step < Math.abs(steps); step += 1) user.key(steps > 0 ? "Down" : "Up");
    user.key("Return");
    await pause(700);
    const chosen = await user.waitFor(async () => (await user.valueOf("console", selector)) === value, `${value} in ${selector}`, 3000).catch(() => false);
    if (chosen) return;
    user.key("Escape");
    await pause(700);
    assert.ok(attempt < 4, `${value} never chosen in ${selector}`);
  }
}

// The elements inside the given containers whose content is wider than
// their box and spills out or is cut without an ellipsis; a box that scrolls
// is meant to.
function spilling(name, selectors) {
  return user.read(name, `(() => {
    const found = [];
    for (const root of document.querySelectorAll(${JSON.stringify(selectors.join(","))})) {
      for (const node of [root, ...root.querySelectorAll("*")]) {
        if (!node.getClientRects().length || node.clientWidth === 0) continue;
        const style = getComputedStyle(node);
        if (/auto|scroll/.test(style.overflowX) || style.textOverflow === "ellipsis") continue;
        if (node.scrollWidth > node.clientWidth + 1) {
          found.push((node.id ? "#" + node.id : node.tagName.toLowerCase() + "." + [...node.classList].join(".")) + " " + node.scrollWidth + ">" + node.clientWidth + " " + node.textContent.trim().slice(0, 40));
        }
      }
    }
    return found;
  })()`);
}

async function assertFits(name, ...selectors) {
  assert.deepEqual(await spilling(name, selectors), [], `content spills out in ${selectors.join(", ")}`);
}

// The wheel turned up over the console's middle, as a user scrolls back to
// the top of the page.
async function scrollToTop() {
  const window = user.xWindow("console");
  run.xdotool("mousemove", "--window", window, "700", "400");
  for (let turn = 0; turn < 15; turn += 1) run.xdotool("click", "4");
  await pause(300);
}

// The wheel turned down until the element's top reaches the upper part of
// the window, as a user scrolls to it.
async function scrollDownTo(selector) {
  const window = user.xWindow("console");
  run.xdotool("mousemove", "--window", window, "700", "400");
  const top = () => user.read("console", `document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect().top`);
  for (let turn = 0; turn < 40 && (await top()) > 160; turn += 1) {
    run.xdotool("click", "5");
    await pause(150); // the page scrolls smoothly
  }
  await pause(300);
}

const CONSOLE_PANELS = [".app-header", "#profile-rail", "#live-panel", "#pending-section", "#inspector", ".tab-panel:not([hidden])"];

test("the gate, the update offer, the strategy screens, the recipe library, settings, backtest and the confirm dialog", async () => {
  await probeReport(run, (r) => r.probe === "seeded");
  await user.waitFor(async () => (await consoleState(user)) === "gate", "the start gate");
  assert.match(await user.textOf("console", "#eula-text"), /最终用户许可协议/);
  await snapshot("gate");
  await acceptAgreement(user);

  // The back-end offers a newer version at entry.
  await user.waitFor(() => isOpen("update-dialog"), "the update dialog");
  assert.equal(await user.textOf("console", "#update-message"), "发现新版本 9.9.9，是否立即更新？");
  assert.equal(await user.textOf("console", "#update-notes"), "更新内容：修复若干问题");
  await snapshot("update-offer");
  await closedBy("#update-later", "update-dialog");
  assert.equal(await user.textOf("console", "#update-status"), "有新版本 v9.9.9");

  // The strategy tab: one card per strategy, a union group as one card.
  await user.waitForText("console", "#strategy-list", "二定AB交替");
  const titles = await user.read("console", "[...document.querySelectorAll('#strategy-list .strategy-card h3')].map((n) => n.textContent)");
  assert.deepEqual(titles.slice(0, 3), ["个位五六", "跟随大小十位", "二定AB交替"]);
  assert.match(titles[3], /联合监控/);
  assert.equal(await user.textOf("console", "#profile-title"), "1号页面", "the title is the profile's display name");
  await assertFits("console", ...CONSOLE_PANELS);
  await scrollDownTo("#strategy-list");
  await snapshot("strategy-cards");

  const card = '#strategy-list .strategy-card[data-strategy-id="screens-custom"]';
  await openedBy(`${card} button[data-action="open-strategy-detail"]`, "strategy-detail-dialog");
  await user.waitForText("console", "#strategy-detail-table", "期");
  assert.match(await user.textOf("console", "#strategy-detail-title"), /个位五六/);
  await assertFits("console", "#strategy-detail-dialog");
  await snapshot("strategy-detail");
  await closedBy('#strategy-detail-dialog [data-close-dialog]', "strategy-detail-dialog");

  await openedBy(`${card} button[data-action="edit-strategy"]`, "strategy-dialog");
  assert.equal(await user.valueOf("console", "#strategy-name"), "个位五六");
  await user.waitForText("console", "#strategy-preview", "5");
  await assertFits("console", "#strategy-dialog");
  await snapshot("editor-edit");
  await closedBy('#strategy-form .dialog-footer [data-close-dialog]', "strategy-dialog");

  // A new strategy of the recipe type, with the built-in batch imported.
  await openedBy("#new-strategy-button", "strategy-dialog");
  assert.equal(await user.textOf("console", "#strategy-dialog-title"), "新建策略");
  await snapshot("editor-new");
  await choose("#strategy-type", "recipe-rotation");
  await user.waitFor(() => user.read("console", "!document.getElementById('strategy-recipe-config').hidden"), "the recipe section");
  await user.click("console", "#recipe-import-builtin");
  await user.waitForText("console", "#recipe-library-summary", /\d+/);
  await assertFits("console", "#strategy-dialog");
  await snapshot("editor-recipes");
  await openedBy("#recipe-open-library", "recipe-library-dialog");
  const recipes = await user.read("console", "document.querySelectorAll('#recipe-list > *').length");
  assert.ok(recipes >= 30, `the built-in batch lists its recipes (${recipes})`);
  await assertFits("console", "#recipe-library-dialog");
  await snapshot("recipe-library");
  await closedBy('#recipe-library-dialog .dialog-footer [data-close-dialog]', "recipe-library-dialog");
  await closedBy('#strategy-form .dialog-footer [data-close-dialog]', "strategy-dialog");

  // The confirm dialog, before a strategy's records are cleared.
  await openedBy(`${card} button[data-action="clear-strategy-data"]`, "confirm-dialog");
  assert.equal(await user.textOf("console", "#confirm-title"), "清除策略记录：个位五六");
  await snapshot("confirm");
  await closedBy("#confirm-cancel", "confirm-dialog");

  await user.click("console", "#tab-settings");
  await user.waitFor(() => user.read("console", "!document.getElementById('panel-settings').hidden"), "the settings tab");
  assert.match(await user.textOf("console", "#panel-settings"), /止损/);
  await assertFits("console", ...CONSOLE_PANELS);
  await snapshot("settings");

  await user.click("console", "#tab-simulation");
  await user.waitFor(() => user.read("console", "!document.getElementById('panel-simulation').hidden"), "the backtest tab");
  await assertFits("console", ...CONSOLE_PANELS);
  await snapshot("backtest-tab");

  // The backtest page, as the number filter of the backtest tab.
  await openedBy("#desktop-filter-button", "desktop-filter-dialog");
  await pause(1500);
  await snapshot("backtest-page");
  await closedBy("#desktop-filter-dialog [data-close-dialog]", "desktop-filter-dialog");
  await user.click("console", "#tab-strategies");
});

test("the live panel with the local rehearsal running: plans, receipts and events", async () => {
  await choose("#simulation-source", "local-random");
  // A click that only closed a list still open is clicked again.
  for (let attempt = 1; (await user.textOf("console", "#engine-status")) === "已停止"; attempt += 1) {
    assert.ok(attempt <= 3, "the engine never started");
    await user.click("console", "#engine-button");
    await user.waitFor(async () => (await user.textOf("console", "#engine-status")) !== "已停止", "the engine to run", 5000).catch(() => {});
  }
  await user.waitFor(async () => (await user.read("console", "document.querySelectorAll('#pending-list > *').length")) >= 2, "plans in the queue", 60_000);
  await user.waitFor(async () => (await user.read("console", "document.querySelectorAll('#event-list > *').length")) >= 3, "events", 60_000);
  assert.match(await user.textOf("console", "#workspace-source-banner"), /^离线 Mock 工作区开奖来自本地演示序列/);
  await assertFits("console", ...CONSOLE_PANELS);
  await scrollToTop();
  await snapshot("rehearsal-running");
  await user.click("console", "#engine-button");
  await user.waitForText("console", "#engine-status", "已停止");
});

test("the admin editor, a platform window, and the live panel connected to the page", async () => {
  await user.read("console", "(window.__QUEND__.core.invoke('open_admin_window', {}).catch(() => {}), true)");
  await user.waitFor(() => user.xWindow("admin"), "the admin window");
  await hands.typeInto("admin", "#login-display-name", "duty");
  await user.click("admin", "#login-submit");
  await user.click("admin", 'button[data-action="edit"][data-id="page-new-home"]');
  await hands.typeInto("admin", "#platform-login-url", `${platform.url}/`);
  await snapshot("admin-editor", ADMIN.label);
  await user.click("admin", "#platform-save");
  await snapshot("admin", ADMIN.label);

  await user.waitForText("console", "#embedded-login-domain", new URL(platform.url).host);
  hands.bringToFront("console");
  await user.click("console", "#embedded-login-button");
  await user.waitFor(() => user.xWindow("platform"), "the platform window");
  await user.waitFor(() => user.exists("platform", "input[type=password]"), "the platform's login form");
  await snapshot("platform-login", PLATFORM.label);

  await hands.logIn("platform", () => platform.requests({ method: "POST", path: "/Entry/login", status: 302 }).length > 0);
  await user.waitForText("console", "#latest-issue", PREVIOUS.issue);
  await snapshot("platform-shell", PLATFORM.label);

  // The page is read every half second: the event list tells of it once.
  const banner = await user.waitForText("console", "#workspace-source-banner", "真实页面已连接");
  assert.match(banner, /只读 DOM 快照/);
  assert.equal(await user.textOf("console", "#profile-eyebrow"), new URL(platform.url).host);
  // The rehearsal's simulated receipts are not counted as the page's.
  assert.equal(await user.textOf("console", "#adapter-submit-label"), "真实回执");
  assert.equal(await user.textOf("console", "#adapter-submit-count"), "0");
  const events = () => user.read("console", "[...document.querySelectorAll('#event-list > *')].map((n) => n.textContent)");
  await pause(5000);
  const shown = await events();
  const loaded = shown.filter((text) => text.includes("真实页面已加载"));
  assert.ok(loaded.length <= 1, `the page's loads are told once, not ${loaded.length} times:\n${shown.join("\n")}`);
  hands.bringToFront("console");
  await assertFits("console", ...CONSOLE_PANELS);
  await scrollToTop();
  await snapshot("live-connected");
});
