// The strategy tab, the strategy detail and the strategy editor in Chromium,
// driven as a user does, over workspaces that the local rehearsal has run.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { inOrigin, openConsole, useConsoleSuite } from "./console-harness.js";
import { expandMonitorStrategies } from "../../src/shared/strategy.js";
import { parseRecipeText } from "../../src/shared/recipe.js";
import { fieldElementId } from "../../src/ui/strategy-form.js";
import { waitLimit } from "../wait-limits.js";

const suite = useConsoleSuite();
const fresh = (t) => suite.fresh(t);

const INJECTED = '<img src=x onerror="window.__injected=1">';

function custom(id, name, extra = {}) {
  return { id, name, type: "custom-set", play: "one", position: 0, codes: ["1", "3", "5"], baseStake: 1, ladder: [1, 2, 4], enabled: true, executionMode: "inherit", ...extra };
}

function unionGroup(id, name, digits, extra = {}) {
  return expandMonitorStrategies(
    { id, name, type: "union-monitor", play: "one", codes: digits, baseStake: 1, ladder: [1, 2, 4], triggerThreshold: 2, enabled: true, executionMode: "inherit", ...extra },
    "union",
    [],
  );
}

// Saves the strategies into the workspace of page-new-home in slot main, lets
// the local rehearsal settle `draws` rounds, then lays `runtimes` over the
// workspace's own (for histories no rehearsal makes quickly).
function seed(context, { strategies, draws = 0, runtimes = {} }) {
  return inOrigin(context, suite.server, async (given) => {
    const { DesktopController } = await import("/core/desktop-controller.js");
    const { IndexedDbStorage } = await import("/core/profile-store.js");
    const controller = new DesktopController({ storage: new IndexedDbStorage({ legacyStorage: null }), appKey: "zarn-unified-desktop-v1", slot: "main" });
    // the fixed sequence, so the rounds below settle alike every time
    await controller.load("page-new-home", { rehearsalSeed: 20260831 });
    await controller.saveStrategies(given.strategies);
    if (given.draws > 0) {
      await controller.start();
      for (let round = 0; round < given.draws; round += 1) await controller.nextMock();
      await controller.stop();
    }
    if (Object.keys(given.runtimes).length > 0) {
      Object.assign(controller.state.offline.runtimes, given.runtimes);
      await controller.persist();
    }
    return controller.state;
  }, { strategies, draws, runtimes });
}

async function entered(context) {
  const view = await openConsole(context, suite.server);
  await view.enter();
  return view;
}

function stored(view) {
  return view.storedWorkspace("main", "page-new-home");
}

function card(id) {
  return `#strategy-list .strategy-card[data-strategy-id="${id}"]`;
}

// The figures of a card's row or block, label -> value.
function figures(view, selector) {
  return view.page.$eval(selector, (node) =>
    Object.fromEntries([...node.querySelectorAll(".card-figure")].map((figure) => [figure.querySelector("dt").textContent, figure.querySelector("dd").textContent])));
}

// Sets the editor's fields as a user does: selects, boxes and text fields.
async function fillEditor(page, fields) {
  for (const [key, value] of Object.entries(fields)) {
    const selector = `#${fieldElementId(key)}`;
    const tag = await page.$eval(selector, (node) => `${node.tagName}:${node.type}`);
    if (tag.startsWith("SELECT")) await page.selectOption(selector, String(value));
    else if (tag === "INPUT:checkbox") await page.setChecked(selector, value === true);
    else await page.fill(selector, String(value));
  }
}

async function shownFields(page) {
  return page.$$eval("#strategy-form [data-field]", (nodes) => nodes.filter((node) => !node.hidden).map((node) => node.dataset.field));
}

// Saves and waits for the toast; the toasts shown before are dismissed
// first, so an earlier identical one cannot stand in for it.
async function saveEditor(view, toast = "策略已保存") {
  await view.page.evaluate(() => document.querySelectorAll("#toast-stack .toast").forEach((node) => node.remove()));
  await view.page.click('#strategy-form button[type="submit"]');
  await view.page.waitForFunction(() => !document.getElementById("strategy-dialog").open);
  await view.waitForToast(toast, "success");
}

// Money as every screen shows it: to the cent, always with two decimals.
const MONEY = new Intl.NumberFormat("zh-CN", { minimumFractionDigits: 2, maximumFractionDigits: 2 });
const money = (value) => MONEY.format(value);

function signed(value) {
  return `${value > 0 ? "+" : ""}${money(value)}`;
}

// The counts of a runtime's statistics (a fresh run rebuilds the rest).
function counts(runtime) {
  return ["live", "rehearsal"].map((key) => {
    const { rounds, wins, losses, net, totalStaked } = runtime.statistics[key];
    return { rounds, wins, losses, net, totalStaked };
  });
}

function statisticsOf(state, id) {
  return state.offline.runtimes[id].statistics;
}

test("after a local rehearsal the cards show each strategy once, a union group as one card, with the engine's figures", async (t) => {
  const context = await fresh(t);
  const seeded = await seed(context, {
    strategies: [
      custom("a", "手工一定"),
      ...unionGroup("u", "联合", ["1", "2", "3"]),
      { id: "b", name: "交替", type: "alternate-set", play: "one", position: 1, alternateCodesA: ["1", "2"], alternateCodesB: ["7", "8", "9"], baseStake: 1, ladder: [1, 3], enabled: true, executionMode: "rehearsal" },
    ],
    // Seven rounds leave "a" on the last step of its ladder with a plan out.
    draws: 7,
  });
  const view = await entered(context);
  const { page } = view;

  assert.deepEqual(await page.$$eval("#strategy-list .strategy-card", (cards) => cards.map((node) => node.querySelector("h3").textContent)), ["手工一定", "联合（3 个号码）", "交替"]);
  const enabledCount = seeded.offline.strategies.length;
  const stopped = seeded.offline.strategies.filter((entry) => seeded.offline.runtimes[entry.id].stopped).length;
  assert.equal(await page.textContent("#strategy-summary"), `${enabledCount} 个启用${stopped > 0 ? `，${stopped} 个已停` : ""}，共 ${enabledCount} 个`);

  // The rehearsal row holds what the engine settled; nothing was live.
  const rehearsal = statisticsOf(seeded, "a").rehearsal;
  assert.ok(rehearsal.wins + rehearsal.losses >= 6, "the rehearsal settled every round after the first");
  const rows = await page.$$(`${card("a")} .card-stats-row`);
  assert.deepEqual(await figures(view, `${card("a")} .card-stats-row:nth-child(2)`), {
    实际盈亏: signed(rehearsal.net),
    "中 / 未中": `${rehearsal.wins} / ${rehearsal.losses}`,
    爆几次: String(rehearsal.ladderFailures),
    最高连错: String(rehearsal.maxConsecutiveLosses),
  });
  assert.equal(rows.length, 2);
  assert.deepEqual(await figures(view, `${card("a")} .card-figures.risk`), { 平均命中: "30.0%", 本级轮成本: money(3 * [1, 2, 4][seeded.offline.runtimes.a.step]), 全阶梯资金: "21.00", 连错到底: "34.30%" });
  const pending = seeded.offline.runtimes.a.pending;
  assert.equal(await page.textContent(`${card("a")} .card-activity`), `${pending.targetIssue}期 · 演练 · 3码 · 成本 ${money(pending.roundCost)} · 演练`);

  // The union card: one digit's chance at three positions, the group's records.
  const unionFigures = await figures(view, `${card("u-u1")} .card-run .card-figures`);
  assert.equal(unionFigures.注数, "3个号码");
  assert.equal((await figures(view, `${card("u-u1")} .card-figures.risk`)).平均命中, "27.1%");
  const groupWins = ["u-u1", "u-u2", "u-u3"].reduce((sum, id) => sum + statisticsOf(seeded, id).rehearsal.wins, 0);
  const groupLosses = ["u-u1", "u-u2", "u-u3"].reduce((sum, id) => sum + statisticsOf(seeded, id).rehearsal.losses, 0);
  assert.equal((await figures(view, `${card("u-u1")} .card-stats-row:nth-child(2)`))["中 / 未中"], `${groupWins} / ${groupLosses}`);
  assert.match(await page.textContent(`${card("u-u1")} .card-description`), /监控号码 1 2 3/);

  // The rehearsal-only alternate card: B's side rows and its own mode.
  assert.equal((await figures(view, `${card("b")} .card-run .card-figures`))["真实/演练"], "演练");
  assert.equal(await page.$$eval(`${card("b")} .card-side-rows li`, (items) => items.length), 4);

  // An opened record section stays open through later renders.
  await page.click(`${card("a")} .card-records summary`);
  await page.click(`${card("b")} .switch input`);
  await page.waitForFunction(() => !document.querySelector('#strategy-list .strategy-card[data-strategy-id="b"] .switch input').checked);
  assert.equal(await page.$eval(`${card("a")} .card-records`, (node) => node.open), true);
  // One record per settled round: the simulated plans are not listed again.
  const settledRounds = seeded.offline.runtimes.a.activityHistory.filter((entry) => entry.type === "settlement");
  assert.equal(await page.textContent(`${card("a")} .card-records summary`), `演练记录 ${settledRounds.length} 条`);
  const shown = await page.$$eval(`${card("a")} .card-records li`, (items) => items.length);
  assert.equal(shown, Math.min(8, settledRounds.length));
  await page.evaluate(() => document.querySelector(".tabs-panel").scrollIntoView());
  await view.screenshot("strategy-cards");

  // The detail: the rows the engine recorded, newest first.
  await page.click(`${card("a")} .card-stats-row:nth-child(2) [data-action="open-strategy-detail"]`);
  assert.equal(await page.textContent("#strategy-detail-title"), "手工一定 · 最近 400 期");
  assert.equal(
    await page.textContent("#strategy-detail-summary"),
    `真实 中/未中 0/0 · 最高连错 0 · 实际盈亏 0.00 · 投入 0.00；演练 中/未中 ${rehearsal.wins}/${rehearsal.losses} · 最高连错 ${rehearsal.maxConsecutiveLosses} · 盈亏 ${signed(rehearsal.net)}。明细只保留最近 400 期，号码组特别大时会更少。`,
  );
  const detailRows = await page.$$eval("#strategy-detail-table tbody tr", (trs) => trs.map((tr) => [...tr.cells].map((cell) => cell.textContent)));
  assert.equal(detailRows.length, settledRounds.length, "one row per settled round");
  assert.equal(new Set(detailRows.map((row) => row[0])).size, detailRows.length);
  assert.equal(detailRows[0][0], `${settledRounds[0].issue}期`, "the simulated plan of the next issue is no row");
  assert.ok(detailRows.every((row) => row[5].endsWith("已结算")));
  assert.equal(detailRows[0][4], "1 3 5");
  const header = await page.$$eval("#strategy-detail-table thead th", (ths) => ths.map((th) => th.textContent));
  assert.equal(header[4], "下注号码", "the column of the codes bet says so");
  await view.screenshot("strategy-detail");
  assert.deepEqual(view.errors, []);
});

test("the detail orders issues as numbers, keeps the newest 400 rows of a group and shows page and user text as text", async (t) => {
  const context = await fresh(t);
  const members = unionGroup("g", INJECTED, ["4", "7"]);
  // 250 settlements each: even issues for one digit, odd for the other, 9800-10299.
  const history = (digit, parity) =>
    Array.from({ length: 250 }, (_, index) => {
      const issue = String(10299 - parity - 2 * index);
      return { type: "settlement", status: "settled", issue, executionMode: "dry-run", codes: [digit], codeCount: 1, cost: 3, net: -3, hit: false, detail: INJECTED, time: "2026-05-01T08:00:00.000Z" };
    });
  const runtime = (digit, parity) => ({ step: 0, activityHistory: history(digit, parity), lastActivity: history(digit, parity)[0], statistics: { live: {}, rehearsal: { rounds: 250, wins: 0, losses: 250, net: -750, totalStaked: 750, maxConsecutiveLosses: 250 } } });
  await seed(context, { strategies: members, runtimes: { [members[0].id]: runtime("4", 1), [members[1].id]: runtime("7", 0) } });
  const view = await entered(context);
  const { page } = view;

  assert.equal(await page.textContent(`${card(members[0].id)} h3`), `${INJECTED}（2 个号码）`);
  await page.click(`${card(members[0].id)} [data-action="open-strategy-detail"]`);
  assert.equal(await page.textContent("#strategy-detail-title"), `${INJECTED}（2 个号码） · 最近 400 期`);
  const issues = await page.$$eval("#strategy-detail-table tbody tr", (trs) => trs.map((tr) => tr.cells[0].textContent));
  assert.equal(issues.length, 400);
  assert.deepEqual(issues.slice(0, 2), ["10299期", "10298期"]);
  assert.equal(issues.at(-1), "9900期", "the oldest 100 issues are left out");
  assert.equal(issues.indexOf("9999期"), issues.indexOf("10000期") + 1, "9999 comes right after 10000");
  assert.match(await page.textContent("#strategy-detail-summary"), /演练 中\/未中 0\/500 · 最高连错 250 · 盈亏 -1,500\.00。/);
  await page.keyboard.press("Escape");
  await page.click(`${card(members[0].id)} .card-records summary`);
  assert.equal(await page.$$eval("img", (nodes) => nodes.length), 0);
  assert.equal(await page.evaluate(() => window.__injected ?? null), null);
});

test("a strategy without records shows the empty detail and no activity line", async (t) => {
  const context = await fresh(t);
  await seed(context, { strategies: [custom("a", "空策略", { enabled: false })] });
  const view = await entered(context);
  assert.equal(await view.page.textContent("#strategy-summary"), "0 个启用，共 1 个");
  assert.equal(await view.page.$(`${card("a")} .card-activity`), null);
  await view.page.click(`${card("a")} [data-action="open-strategy-detail"]`);
  assert.equal(await view.page.textContent("#strategy-detail-table"), "该策略还没有结算记录");
});

test("card actions: execution mode, clearing and deleting one strategy go through the controller and the confirmation", async (t) => {
  const context = await fresh(t);
  await seed(context, { strategies: [custom("a", "甲"), custom("b", "乙")], draws: 4 });
  const view = await entered(context);
  const { page } = view;

  await page.click(`${card("a")} [data-action="set-strategy-execution-mode"][data-mode="rehearsal"]`);
  await view.waitForToast("已切换为单独演练", "success");
  assert.equal((await stored(view)).offline.strategies.find((entry) => entry.id === "a").executionMode, "rehearsal");
  assert.equal(await page.getAttribute(`${card("a")} [data-mode="rehearsal"]`, "aria-pressed"), "true");

  await page.click(`${card("a")} [data-action="clear-strategy-data"]`);
  assert.equal(await page.textContent("#confirm-title"), "清除策略记录：甲");
  assert.equal(await page.textContent("#confirm-message"), "清除该策略的演练统计、结算明细和当前计划，保留配置。");
  await page.click("#confirm-ok");
  await view.waitForToast("操作已完成", "success");
  const cleared = await stored(view);
  assert.equal(cleared.offline.runtimes.a.statistics.rehearsal.rounds, 0);
  assert.ok(cleared.offline.runtimes.b.statistics.rehearsal.rounds > 0, "the other strategy keeps its records");

  await page.click(`${card("b")} [data-action="delete-strategy"]`);
  assert.equal(await page.textContent("#confirm-title"), "删除策略：乙");
  assert.equal(await page.textContent("#confirm-message"), "删除该策略配置及其本地记录。");
  await page.click("#confirm-cancel");
  assert.equal((await stored(view)).offline.strategies.length, 2, "cancelled: nothing deleted");
  await page.click(`${card("b")} [data-action="delete-strategy"]`);
  await page.click("#confirm-ok");
  await view.waitForToast("操作已完成", "success");
  const deleted = await stored(view);
  assert.deepEqual(deleted.offline.strategies.map((entry) => entry.id), ["a"]);
  assert.equal(deleted.offline.runtimes.b, undefined);
  assert.deepEqual(view.errors, []);
});

test("a union group: edits keep the other digits and their runs, the switch and delete act on every member", async (t) => {
  const context = await fresh(t);
  const seeded = await seed(context, { strategies: [custom("a", "甲"), ...unionGroup("u", "联合", ["1", "2", "3"])], draws: 6 });
  const view = await entered(context);
  const { page } = view;
  const ids = ["u-u1", "u-u2", "u-u3"];
  const runtimesBefore = Object.fromEntries(ids.map((id) => [id, seeded.offline.runtimes[id]]));
  // The group's card: its first member changes as digits come and go.
  const unionCard = '#strategy-list .strategy-card:not([data-strategy-id="a"])';

  // The editor shows the group as one strategy.
  await page.click(`${unionCard} [data-action="edit-strategy"]`);
  assert.equal(await page.textContent("#strategy-dialog-title"), "编辑策略");
  assert.equal(await page.inputValue("#strategy-name"), "联合");
  assert.equal(await page.inputValue("#strategy-type"), "union-monitor");
  assert.equal(await page.inputValue("#strategy-codes"), "1 2 3");
  assert.equal(await page.isHidden('[data-field="play"]'), true);
  await page.fill("#strategy-codes", "1 2 3 4");
  assert.equal(await page.textContent("#strategy-count-line"), "4 个监控号码 → 保存后 4 条策略，每条只盯 1 个号码、同时下 百/十/个 三个位置");
  await view.screenshot("strategy-editor-union");
  await saveEditor(view);

  let state = await stored(view);
  const group = () => state.offline.strategies.filter((entry) => entry.monitorGroupId === "monitor-group-union-u");
  assert.equal(group().length, 4);
  for (const id of ids) assert.deepEqual(state.offline.runtimes[id], runtimesBefore[id], `${id} keeps its run untouched`);
  assert.deepEqual(group().map((entry) => entry.name).sort(), ["联合（1）", "联合（2）", "联合（3）", "联合（4）"]);
  assert.equal(await page.textContent(`${unionCard} h3`), "联合（4 个号码）");

  // A change of the shared settings reaches every member; their records stay.
  await page.click(`${unionCard} [data-action="edit-strategy"]`);
  await fillEditor(page, { baseStake: "2", name: "联合乙" });
  await saveEditor(view);
  state = await stored(view);
  assert.deepEqual(group().map((entry) => entry.baseStake), [2, 2, 2, 2]);
  for (const id of ids) assert.deepEqual(counts(state.offline.runtimes[id]), counts(runtimesBefore[id]));
  assert.equal(await page.textContent(`${unionCard} h3`), "联合乙（4 个号码）");

  // Taking a digit out removes that member only.
  await page.click(`${unionCard} [data-action="edit-strategy"]`);
  await page.fill("#strategy-codes", "1 3 4");
  await saveEditor(view);
  state = await stored(view);
  assert.equal(group().some((entry) => entry.id === "u-u2"), false);
  assert.equal(state.offline.runtimes["u-u2"], undefined);
  assert.deepEqual(counts(state.offline.runtimes["u-u3"]), counts(runtimesBefore["u-u3"]));

  // The switch turns every member off.
  await page.click(`${unionCard} .switch input`);
  await page.waitForFunction((selector) => !document.querySelector(`${selector} .switch input`).checked, unionCard);
  // The box shows the change before its save is in the store.
  const deadline = Date.now() + waitLimit(10_000);
  state = await stored(view);
  while (group().some((entry) => entry.enabled !== false) && Date.now() < deadline) {
    await page.waitForTimeout(100);
    state = await stored(view);
  }
  assert.deepEqual(group().map((entry) => entry.enabled), [false, false, false]);

  // Deleting the card deletes every member, so that none keeps running unseen.
  await page.click(`${unionCard} [data-action="delete-strategy"]`);
  assert.equal(await page.textContent("#confirm-message"), "该卡片包含 3 个号码的独立追号，将一起删除，确定吗？");
  await page.click("#confirm-ok");
  await view.waitForToast("操作已完成", "success");
  state = await stored(view);
  assert.deepEqual(state.offline.strategies.map((entry) => entry.id), ["a"]);
  assert.deepEqual(Object.keys(state.offline.runtimes), ["a"]);
  assert.deepEqual(view.errors, []);
});

test("editing one strategy keeps its switch, execution mode, place and records", async (t) => {
  const context = await fresh(t);
  const seeded = await seed(context, { strategies: [custom("a", "甲"), custom("b", "乙")], draws: 4 });
  const view = await entered(context);
  await view.page.click(`${card("b")} [data-action="edit-strategy"]`);
  assert.equal(await view.page.inputValue("#strategy-codes"), "1 3 5");
  await fillEditor(view.page, { name: "乙改", codes: "2 4" });
  await saveEditor(view);
  const state = await stored(view);
  const edited = state.offline.strategies.find((entry) => entry.id === "b");
  assert.deepEqual(state.offline.strategies.map((entry) => entry.id), seeded.offline.strategies.map((entry) => entry.id));
  assert.deepEqual([edited.name, edited.codes, edited.enabled, edited.executionMode], ["乙改", ["2", "4"], true, "inherit"]);
  assert.deepEqual(counts(state.offline.runtimes.b), counts(seeded.offline.runtimes.b));
});

// One row per type: the fields a user fills, the fields shown, and what is stored.
const TYPE_CASES = [
  {
    type: "follow-size",
    fields: { position: "2", baseStake: "0", ladder: "1，2、3 5" },
    shown: ["position", "base-stake", "ladder"],
    hidden: ["play", "codes", "monitor-enabled"],
    count: "5 个有效号码",
    stored: { play: "one", position: 2, baseStake: 0.1, ladder: [1, 2, 3, 5], commandTemplate: "{position}{digits}各{stake}" },
  },
  {
    type: "follow-parity",
    fields: { ladder: "", maxRounds: "12", ladderEnd: "stop" },
    stored: { play: "one", ladder: [1], maxRounds: 12, onLadderEnd: "stop" },
  },
  {
    type: "exclude-random",
    fields: { excludeLastDrawDigit: true },
    shown: ["exclude-last-draw-digit"],
    count: "8 个有效号码",
    stored: { excludeLastDrawDigit: true, play: "one" },
  },
  {
    type: "random-digit-set",
    fields: { play: "two", pair: "back", randomCount: "4" },
    shown: ["play", "pair", "random-count"],
    hidden: ["position"],
    notes: { "#strategy-random-count-note": "覆盖 16 码" },
    stored: { play: "two", pair: "back", randomDigitCount: 4, randomCodeCount: 0, commandTemplate: "{scope}{digits}各{stake}" },
  },
  {
    type: "random-subset",
    fields: { play: "three", randomCodeCount: "1000" },
    shown: ["random-code-count"],
    notes: { "#strategy-random-code-count-note": "覆盖 1000 码（全部号码）" },
    count: "1000 个有效号码",
    stored: { play: "three", randomCodeCount: 1000, codes: [] },
  },
  {
    type: "custom-set",
    fields: { play: "two", pair: "cross", codes: "12 13 15 12 9", monitorEnabled: true, monitorMode: "streak", triggerThreshold: "600", monitorCampaignRounds: "3" },
    shown: ["pair", "codes", "monitor-enabled", "monitor-mode", "trigger-threshold", "monitor-campaign-rounds", "monitor-direction"],
    hidden: ["position", "monitor-scope"],
    count: "3 个监控号码",
    stored: { play: "two", pair: "cross", codes: ["12", "13", "15"], monitorEnabled: true, monitorMode: "streak", monitorDirection: "reverse", triggerThreshold: 500, monitorCampaignRounds: 3, monitorAggregation: "group", commandTemplate: "{codes}{position}{stake}" },
  },
  {
    type: "cross-omission",
    fields: { play: "one", position: "1", crossCodesA: "1 2", crossCodesB: "7 8 9", crossThresholdA: "3", crossThresholdB: "0" },
    shown: ["cross-codes-a", "cross-codes-b", "cross-threshold-a", "cross-threshold-b", "monitor-direction"],
    hidden: ["codes", "trigger-threshold"],
    count: "A组 2 码 · B组 3 码",
    members: 2,
    stored: { play: "one", position: 1, crossCodesA: ["1", "2"], crossCodesB: ["7", "8", "9"], crossThresholdA: 3, crossThresholdB: 1, monitorMode: "miss" },
  },
  {
    type: "alternate-set",
    fields: { play: "one", crossCodesA: "1 2", crossCodesB: "7 8", alternateStakeA: "2", alternateStakeB: "0.5", alternateLadderA: "1 2", alternateLadderB: "1,3,9", alternateSwitchMode: "win", alternateSwitchLossesB: "2", alternateOmissionWait: "4" },
    shown: ["alternate-stake-a", "alternate-ladder-b", "alternate-omission-wait"],
    hidden: ["base-stake", "ladder"],
    count: "A组 2 码 · B组 2 码",
    stored: { alternateCodesA: ["1", "2"], alternateCodesB: ["7", "8"], baseStake: 2, ladder: [1, 2], alternateBaseStakeB: 0.5, alternateLadderB: [1, 3, 9], alternateSwitchMode: "win", alternateSwitchLossesA: 1, alternateSwitchLossesB: 2, alternateOmissionWait: 4 },
  },
  {
    type: "union-monitor",
    fields: { codes: "0 1 2 3 4 5 6 7 8 9", triggerThreshold: "8" },
    hidden: ["play", "position", "pair"],
    members: 10,
    stored: { play: "one", monitorScope: "union", monitorUnionScope: true, betPositions: [0, 1, 2], triggerThreshold: 8, monitorAggregation: "per-code" },
  },
];

test("the editor creates strategies of every type with their fields and defaults", async (t) => {
  const context = await fresh(t);
  const view = await entered(context);
  const { page } = view;
  for (const entry of TYPE_CASES) {
    await page.click("#new-strategy-button");
    assert.equal(await page.textContent("#strategy-dialog-title"), "新建策略");
    await fillEditor(page, { type: entry.type, name: `新${entry.type}` });
    await fillEditor(page, entry.fields);
    const shown = await shownFields(page);
    for (const name of entry.shown ?? []) assert.ok(shown.includes(name), `${entry.type} shows ${name}`);
    for (const name of entry.hidden ?? []) assert.ok(!shown.includes(name), `${entry.type} hides ${name}`);
    if (entry.count) assert.equal(await page.textContent("#strategy-count-line"), entry.count, entry.type);
    for (const [selector, text] of Object.entries(entry.notes ?? {})) assert.equal(await page.textContent(selector), text);
    assert.notEqual(await page.textContent("#strategy-preview"), "", `${entry.type} previews a plan`);
    assert.equal(await page.$("#strategy-preview .preview-error"), null, `${entry.type}: ${await page.textContent("#strategy-preview")}`);
    if (entry.type === "alternate-set") await view.screenshot("strategy-editor-alternate");
    await saveEditor(view);
    assert.equal(await page.evaluate(() => document.getElementById("strategy-dialog").open), false);

    const state = await stored(view);
    const saved = state.offline.strategies.filter((strategy) => strategy.type === entry.type);
    assert.equal(saved.length, entry.members ?? 1, entry.type);
    for (const strategy of saved) {
      assert.equal(strategy.enabled, false, "a new strategy starts switched off");
      assert.equal(strategy.executionMode, "rehearsal", "and rehearsal only");
      for (const [key, value] of Object.entries(entry.stored)) assert.deepEqual(strategy[key], value, `${entry.type}.${key}`);
    }
    if (entry.members > 1) {
      assert.equal(new Set(saved.map((strategy) => strategy.monitorGroupId ?? strategy.crossGroupId)).size, 1, "one group id");
    }
  }
  // Ten union digits are one card, the two branches of the cross-omission
  // two cards, every other strategy one card.
  assert.equal(await page.$$eval("#strategy-list .strategy-card", (cards) => cards.length), TYPE_CASES.length + 1);
  assert.deepEqual(view.errors, []);
});

test("the new-strategy form starts from its defaults and follows type, play and trigger changes", async (t) => {
  const view = await entered(await fresh(t));
  const { page } = view;
  await page.click("#new-strategy-button");
  assert.deepEqual(
    await page.evaluate(() => ["name", "type", "play", "position", "pair", "trigger-threshold", "monitor-campaign-rounds", "monitor-mode", "monitor-direction", "monitor-ladder-end-action", "random-count", "random-code-count", "base-stake", "ladder", "max-rounds", "ladder-end", "template"].map((key) => document.getElementById(`strategy-${key}`).value)),
    ["三定手工号码组", "custom-set", "three", "0", "front", "10", "0", "miss", "positive", "continue", "3", "0", "0.1", "1", "0", "reset", "{codes}各{stake}"],
  );
  assert.equal(await page.getAttribute("#strategy-codes", "placeholder"), "000 001 002");
  await page.selectOption("#strategy-play", "one");
  assert.equal(await page.inputValue("#strategy-template"), "{position}{digits}各{stake}");
  assert.equal(await page.getAttribute("#strategy-codes", "placeholder"), "1 3 5");
  await page.check("#strategy-monitor-enabled");
  assert.equal(await page.textContent("#strategy-codes-label"), "监控号码");
  await page.selectOption("#strategy-monitor-mode", "streak");
  assert.equal(await page.inputValue("#strategy-monitor-direction"), "reverse");
  await page.selectOption("#strategy-monitor-mode", "miss");
  assert.equal(await page.inputValue("#strategy-monitor-direction"), "positive");
  assert.equal(await page.isHidden('[data-field="monitor-ladder-end-action"]'), false, "shown while the ladder end resets");
  await page.selectOption("#strategy-ladder-end", "stop");
  assert.equal(await page.isHidden('[data-field="monitor-ladder-end-action"]'), true);
  await page.fill("#strategy-codes", "1 3");
  await page.fill("#strategy-trigger-threshold", "1");
  assert.match(await page.textContent("#strategy-preview .preview-line"), /^(当前达线|示例预览) · 命中 20\.0% · 轮成本 0\.2 · 2码$/);
  await page.fill("#strategy-template", `${INJECTED}{digits}`);
  assert.equal(await page.textContent("#strategy-preview code"), `${INJECTED}13`);
  assert.equal(await page.$$eval("img", (nodes) => nodes.length), 0);
  await page.fill("#strategy-template", "{position}{digits}各{stake}");
  await view.screenshot("strategy-editor-custom");

  await page.selectOption("#strategy-type", "cross-omission");
  assert.equal(await page.textContent("#strategy-preview"), "A组和B组都必须录入有效号码", "a preview error shows in the preview");
  assert.deepEqual(await page.$$eval("#strategy-monitor-direction option", (options) => options.map((option) => option.textContent)), ["正向投注（买对方组）", "反向投注（排除对方组）"]);
  await page.selectOption("#strategy-type", "exclude-random");
  assert.equal(await page.textContent("#strategy-count-line"), "9 个有效号码");
  await page.click('#strategy-dialog [data-close-dialog="strategy-dialog"].button');
  assert.equal((await stored(view)).offline.strategies.length, 0, "cancelled: nothing saved");
});

const REFUSALS = [
  { fields: { type: "custom-set", name: " ", codes: "1" }, message: "请填写策略名称" },
  { fields: { type: "custom-set", name: "甲", codes: "abc 12345" }, message: "没有有效号码" },
  { fields: { type: "union-monitor", name: "甲", codes: "" }, message: "没有有效号码" },
  { fields: { type: "cross-omission", name: "甲", crossCodesA: "1 2", crossCodesB: "" }, message: "A组和B组都必须录入有效号码" },
  { fields: { type: "alternate-set", name: "甲", crossCodesA: "", crossCodesB: "7" }, message: "A组和B组都必须录入有效号码" },
  { fields: { type: "recipe-rotation", name: "甲" }, message: "组码轮换至少需要导入或粘贴 1 份配方" },
];

test("the editor refuses what cannot be saved, says why and stays open", async (t) => {
  const view = await entered(await fresh(t));
  const { page } = view;
  for (const { fields, message } of REFUSALS) {
    await page.click("#new-strategy-button");
    await fillEditor(page, fields);
    await page.click('#strategy-form button[type="submit"]');
    await view.waitForToast(message, "error");
    assert.equal(await page.evaluate(() => document.getElementById("strategy-dialog").open), true, message);
    await page.click('#strategy-dialog [data-close-dialog="strategy-dialog"].button');
  }
  assert.equal((await stored(view)).offline.strategies.length, 0);
});

function builtInRecipe(number) {
  const text = new TextDecoder("gbk").decode(readFileSync(new URL(`../../resources/recipes/配方${number}.txt`, import.meta.url)));
  return parseRecipeText(text, { number, name: `配方${number}` });
}

test("before the first draw a recipe rotation's editor names its sample draw and its card waits; after draws both use the real one", async (t) => {
  const context = await fresh(t);
  const rotation = { id: "r", name: "组码", type: "recipe-rotation", recipes: [builtInRecipe(1)], rotation: { groupSize: 1, groupCount: 1 }, recipeLadderLevels: 3, enabled: true, executionMode: "inherit" };
  await seed(context, { strategies: [rotation] });
  const view = await entered(context);
  const { page } = view;
  const riskFigures = () => figures(view, `${card("r")} .card-figures.risk`);
  assert.deepEqual(await riskFigures(), { 平均命中: "-", 本级轮成本: "-", 全阶梯资金: "-", 连错到底: "-" });
  assert.equal(await page.getAttribute(`${card("r")} .card-figures.risk`, "title"), "首期开奖后计算：本轮号码由上一期开奖筛出");
  await page.click(`${card("r")} [data-action="edit-strategy"]`);
  const notes = () => page.$$eval("#strategy-preview .preview-note", (nodes) => nodes.map((node) => node.textContent));
  assert.deepEqual(await notes(), ["尚无开奖：以上按示例开奖 1 2 3 计算，首期开奖后按实际开奖重算。"]);
  await page.$eval("#strategy-preview", (node) => node.scrollIntoView({ block: "center" }));
  await view.screenshot("strategy-editor-recipe-sample-draw");
  await page.click('#strategy-dialog button.ghost[data-close-dialog="strategy-dialog"]');
  await page.waitForFunction(() => !document.getElementById("strategy-dialog").open);
  await view.screenshot("strategy-card-recipe-before-draw");
  await context.close();

  // After draws the card shows the figures of its plan and the editor has no sample to name.
  const later = await fresh(t);
  await seed(later, { strategies: [rotation], draws: 2 });
  const next = await entered(later);
  const shown = await figures(next, `${card("r")} .card-figures.risk`);
  assert.match(shown["平均命中"], /^\d+\.\d%$/);
  assert.match(shown["本级轮成本"], /^[\d,.]+$/);
  await next.page.click(`${card("r")} [data-action="edit-strategy"]`);
  assert.deepEqual(await next.page.$$eval("#strategy-preview .preview-note", (nodes) => nodes.length), 0);
});

test("a recipe rotation is edited with its recipe section and saved with its levels", async (t) => {
  const context = await fresh(t);
  const recipes = [builtInRecipe(1), builtInRecipe(2)];
  await seed(context, {
    strategies: [{ id: "r", name: "组码", type: "recipe-rotation", recipes, rotation: { groupSize: 1, groupCount: 2 }, recipeLadderLevels: 9, enabled: true, executionMode: "inherit" }],
  });
  const view = await entered(context);
  const { page } = view;
  assert.match(await page.textContent(`${card("r")} .card-description`), /^组码轮换 · 三定 · 2份配方 \/ 2组 · 当期1组1号全量下注 · 第 1\/9 级 · 本次运行 0 期 · 本级已错 0\/1 · 当前第1组\/1号 · 下一期第1组\/1号$/);
  await page.click(`${card("r")} [data-action="edit-strategy"]`);
  assert.equal(await page.isHidden("#strategy-recipe-config"), false);
  assert.equal(await page.isHidden('[data-field="ladder"]'), true);
  assert.equal(await page.isDisabled("#strategy-play"), true);
  assert.equal(await page.inputValue("#strategy-play"), "three");
  assert.deepEqual(
    await page.evaluate(() => ["group-size", "group-count", "within-mode", "levels", "misses"].map((key) => document.getElementById(`strategy-recipe-${key}`).value)),
    ["1", "2", "sequence", "9", "1"],
  );
  assert.equal(await page.textContent("#strategy-count-line"), "2 份配方 · 筛出多少条就全量下注");
  assert.match(await page.textContent("#strategy-preview .preview-line"), /条筛出 → 全量 \d+ 码 · 第 1 组 \/ 1 号配方 · 命中概率 .* · 提前 45 秒预载，最后 3 秒提交$/);
  await view.screenshot("strategy-editor-recipe");
  await page.fill("#strategy-recipe-levels", "4");
  await page.fill("#strategy-recipe-misses", "2");
  await saveEditor(view);
  const saved = (await stored(view)).offline.strategies.find((entry) => entry.id === "r");
  assert.deepEqual([saved.ladder, saved.recipeLadderLevels, saved.recipeMissesPerLevel, saved.recipes.length, saved.commandTemplate], [[1, 2, 4, 8], 4, 2, 2, "{codes}各{stake}"]);
  assert.deepEqual([saved.enabled, saved.executionMode], [true, "inherit"]);
});

test("a new strategy: no error before input, a name that follows the type until the user names it, a dialog that stays put", async (t) => {
  const view = await entered(await fresh(t));
  const { page } = view;
  await page.click("#new-strategy-button");
  assert.equal(await page.textContent("#strategy-preview"), "", "no complaint about codes nobody has typed yet");
  const top = () => page.$eval("#strategy-dialog", (node) => Math.round(node.getBoundingClientRect().top));
  const first = await top();

  await page.selectOption("#strategy-type", "random-digit-set");
  assert.equal(await page.inputValue("#strategy-name"), "三定随机位数集合");
  await page.selectOption("#strategy-play", "two");
  assert.equal(await page.inputValue("#strategy-name"), "二定随机位数集合");
  await page.selectOption("#strategy-type", "follow-size");
  assert.equal(await page.inputValue("#strategy-name"), "大小跟随", "the card's name of the type");
  await page.selectOption("#strategy-type", "custom-set");
  assert.equal(await page.inputValue("#strategy-name"), "二定手工号码组", "the play chosen before is kept");
  assert.equal(await page.textContent("#strategy-preview"), "二定手工号码组没有有效号码", "shown once the user changed the form");
  assert.equal(await top(), first, "the dialog's top did not move as fields showed and hid");

  await page.fill("#strategy-codes", "12 45");
  assert.equal(await top(), first, "nor while the user typed");
  await page.fill("#strategy-name", "我的组");
  await page.selectOption("#strategy-type", "random-subset");
  assert.equal(await page.inputValue("#strategy-name"), "我的组", "a name the user typed stays");
  await view.screenshot("strategy-editor-new");

  // Pressing save on an untouched form shows the error at once.
  await page.click('#strategy-dialog [data-close-dialog="strategy-dialog"].button');
  await page.click("#new-strategy-button");
  assert.equal(await page.textContent("#strategy-preview"), "");
  await page.click('#strategy-form button[type="submit"]');
  await view.waitForToast("没有有效号码", "error");
  assert.equal(await page.textContent("#strategy-preview"), "三定手工号码组没有有效号码");
  assert.deepEqual(view.errors, []);
});

// Seven real rounds as a run records them: for each issue the plan made
// before the draw and its settlement after it, then the next issue's plan.
function realRounds(issues, pending) {
  const history = [];
  for (const issue of issues) {
    history.unshift({ type: "plan", status: "planned", issue, executionMode: "live", codeCount: 3, cost: 3, detail: "百位 · 成本 3 · 等待真实页面提交", time: `2026-05-01T08:${issue.slice(-2)}:00.000Z` });
    history.unshift({ type: "settlement", status: "settled", issue, executionMode: "live", codes: ["1", "3", "5"], codeCount: 3, cost: 3, net: -3, hit: false, detail: "未中，净分 -3", time: `2026-05-01T08:${issue.slice(-2)}:30.000Z` });
  }
  const target = String(Number(issues.at(-1)) + 1);
  history.unshift({ type: "plan", status: "planned", issue: target, executionMode: "live", codeCount: 3, cost: 3, detail: "百位 · 成本 3 · 等待真实页面提交", time: "2026-05-01T09:00:00.000Z" });
  const plan = { id: `a:${issues.at(-1)}`, strategyId: "a", targetIssue: target, executionMode: "live", codes: ["1", "3", "5"], roundCost: 3, ...pending };
  return {
    step: 0,
    pending: plan,
    activityHistory: history,
    lastActivity: history[0],
    statistics: { live: { rounds: issues.length, wins: 0, losses: issues.length, net: -3 * issues.length, totalStaked: 3 * issues.length, maxConsecutiveLosses: issues.length }, rehearsal: {} },
  };
}

const ROUND_ISSUES = ["1001", "1002", "1003", "1004", "1005", "1006", "1007"];
const PENDING_CASES = [
  { name: "sent, confirmed and waiting for its draw", pending: { dispatchStatus: "confirmed", sentAt: "2026-05-01T09:00:05.000Z", confirmedCost: 3 }, planRow: false, waiting: "0 条真实待执行" },
  { name: "still to be sent", pending: { dispatchStatus: "planned", dispatchDetail: "真实页面计划，等待页面闸门" }, planRow: true, waiting: "1 条真实待执行" },
];

for (const { name, pending, planRow, waiting } of PENDING_CASES) {
  test(`a real strategy's detail and card list one row per round; its plan ${name} ${planRow ? "shows" : "does not show"} as a row`, async (t) => {
    const context = await fresh(t);
    await seed(context, { strategies: [custom("a", "真实一定")], runtimes: { a: realRounds(ROUND_ISSUES, pending) } });
    const view = await entered(context);
    const { page } = view;

    const rounds = ROUND_ISSUES.length + (planRow ? 1 : 0);
    assert.equal(await page.textContent(`${card("a")} .card-records summary`), `真实记录 ${rounds} 条`);
    assert.equal(await page.textContent("#pending-count"), waiting);

    await page.click(`${card("a")} .card-stats-row:nth-child(1) [data-action="open-strategy-detail"]`);
    const rows = await page.$$eval("#strategy-detail-table tbody tr", (trs) => trs.map((tr) => [...tr.cells].map((cell) => cell.textContent)));
    const issues = rows.map((row) => row[0]);
    assert.equal(new Set(issues).size, issues.length, `one row per issue: ${issues.join(" ")}`);
    assert.equal(rows.length, rounds);
    assert.deepEqual(rows[0], planRow ? ["1008期", "真实", "-", "-", "-", "待发送", "3.00", "-"] : ["1007期", "真实", "-", "-", "1 3 5", "未中已结算", "3.00", "-3.00"]);
    assert.equal(rows.some((row) => row[5] === "待发送" && row[0] !== "1008期"), false, "no settled round also reads 待发送");
    await view.screenshot(`strategy-detail-real-${planRow ? "plan-waiting" : "plan-sent"}`);
    assert.deepEqual(view.errors, []);
  });
}
