// What a strategy card shows, from strategies and runtimes as the engine
// keeps them.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createUnifiedState } from "../../../src/core/workspace.js";
import { createRuntime, expandMonitorStrategies } from "../../../src/shared/strategy.js";
import {
  activityStatusText,
  strategyActivityText,
  strategyCardModel,
  strategyCards,
} from "../../../src/ui/strategy-card-model.js";
import { reviewPlanSummary } from "../../../src/ui/clearing-actions.js";

function workspace(strategies, runtimes = {}, settings = {}) {
  const state = createUnifiedState({ profileId: "page-3", strategies, settings });
  for (const [id, runtime] of Object.entries(runtimes)) state.offline.runtimes[id] = { ...createRuntime(), ...runtime };
  return state;
}

function model(strategy, runtime = {}, settings = {}) {
  return strategyCardModel({ strategy, state: workspace([strategy], { [strategy.id]: runtime }, settings) });
}

const union = (codes) => ({ id: "u", name: "联合", type: "union-monitor", play: "one", codes, baseStake: 1, ladder: [1, 2], triggerThreshold: 5, monitorUnionScope: true, betPositions: [0, 1, 2] });

test("a union card's chance is one digit at any of three positions, from the coverage", () => {
  assert.equal(model(union(["1"])).risk.hit, "27.1%", "coverage 3: one digit");
  assert.equal(model(union(["1"])).risk.cost, "3.00", "each position costs");
  assert.equal(model(union(["0", "1", "2", "3", "4", "5", "6", "7", "8", "9"])).risk.hit, "100.0%", "coverage 30: all ten digits");
});

test("an alternate card whose plan bets B uses B's ladder, stake and group", () => {
  const strategy = {
    id: "b", name: "交替", type: "alternate-set", play: "one", position: 0,
    alternateCodesA: ["1", "2"], alternateCodesB: ["7", "8", "9"],
    baseStake: 1, ladder: [1, 2], alternateBaseStakeA: 1, alternateBaseStakeB: 2, alternateLadderA: [1, 2], alternateLadderB: [1, 3, 9],
    alternateSwitchLossesB: 2,
  };
  const pending = { id: "b:100", targetIssue: "101", executionMode: "dry-run", dispatchStatus: "simulated", alternateSide: "b", codes: ["7", "8", "9"], roundCost: 18 };
  const card = model(strategy, { step: 1, alternateSide: "a", alternateLossStreak: 1, pending });
  assert.equal(card.level, "2/3");
  assert.deepEqual(card.risk, { hit: "30.0%", cost: "18.00", exposure: "78.00", lossRisk: "34.30%" });
  assert.match(card.description, /第 2\/3 级 · 本次运行 0 期 · 本期投B组 · 连输1\/2切换$/);
  assert.equal(card.activity.text, "101期 · 演练 · B组 · 3码 · 成本 18.00 · 演练");
});

test("the effective mode: rehearsal-only strategies stay in rehearsal while the workspace is live-authorised", () => {
  const live = { liveExecutionAuthorized: true, autoAdvanceUnlocked: true };
  const strategy = { id: "a", name: "甲", type: "custom-set", play: "one", codes: ["1"], baseStake: 1, ladder: [1] };
  assert.equal(model({ ...strategy, executionMode: "rehearsal" }, {}, live).executionLabel, "演练");
  assert.equal(model({ ...strategy, executionMode: "inherit" }, {}, live).executionLabel, "下单");
  assert.equal(model({ ...strategy, executionMode: "inherit" }).executionLabel, "演练");
});

test("the activity line: none without activity or monitor, else the plan, its review and its shortfall", () => {
  const strategy = { id: "a", name: "甲", type: "custom-set", play: "one", codes: ["1", "2", "3"], baseStake: 1, ladder: [1] };
  assert.equal(model(strategy).activity, null);
  assert.equal(model({ ...strategy, monitorEnabled: true }, { monitorStatus: { sampleSize: 12, threshold: 5, groupCount: 3, modeLabel: "遗漏" } }).activity.text, "正向 · 当前遗漏3期 · 触发阈值5期 · 未触发");

  const plan = {
    id: "a:100", targetIssue: "101", executionMode: "live", dispatchStatus: "sent", codes: ["1", "2", "3"], roundCost: 3,
    requiresReview: true, dispatchShortfall: { planned: 3, accepted: 2, rejected: 1 },
  };
  assert.equal(strategyActivityText({ pending: plan }), "101期 · 下单 · 3码 · 成本 3.00 · 待核对 · 受理 2/3 注（被拒 1）");
  const state = workspace([strategy], { a: { pending: plan } });
  state.offline.page.roundStatus = { issue: "105" };
  assert.match(strategyCardModel({ strategy, state }).activity.text, /^历史待核对 · 101期/);
  // Made-up rehearsal draws after the page's 100 do not make the order for 101 one of a past round.
  const rehearsed = workspace([strategy], { a: { pending: plan } });
  const draws = [{ issue: "0002", digits: [0, 0, 0], rehearsal: true }, { issue: "0001", digits: [0, 0, 0], rehearsal: true }, { issue: "100", digits: [0, 0, 0] }];
  Object.assign(rehearsed.offline, { drawHistory: draws, page: { ...rehearsed.offline.page, latestDraw: draws[0], roundStatus: { issue: "0003" } } });
  assert.match(strategyCardModel({ strategy, state: rehearsed }).activity.text, /^101期/);
  assert.equal(reviewPlanSummary({ controller: { state: rehearsed }, platformAdapter: null }).count, 0, "nor is it offered as a past round's review item");
  assert.equal(reviewPlanSummary({ controller: { state }, platformAdapter: null }).count, 1);
  assert.equal(strategyActivityText({ lastActivity: { type: "waiting", executionMode: "dry-run", detail: "" } }), "演练 · 状态已更新");
  assert.equal(strategyActivityText({}), "尚未生成计划或结算记录");
});

test("activity status texts", () => {
  const cases = [
    [{ type: "settlement", hit: true }, "命中已结算"],
    [{ type: "settlement", hit: false }, "未中已结算"],
    [{ type: "waiting" }, "监控中"],
    [{ type: "review" }, "待核对，不计胜负"],
    [{ type: "skipped" }, "未发送，不计胜负"],
    [{ type: "error" }, "异常"],
    [{ type: "plan", status: "planned" }, "待发送"],
    [{ type: "receipt", status: "x" }, "回执更新"],
    [{ type: "plan", status: "x" }, "计划已生成"],
    [{ type: "other" }, "状态更新"],
  ];
  for (const [activity, text] of cases) assert.equal(activityStatusText(activity), text, JSON.stringify(activity));
});

test("a union group is one card at its first member's place; its statistics add up", () => {
  const members = expandMonitorStrategies({ id: "g", name: "联合", type: "union-monitor", play: "one", codes: ["1", "2"], baseStake: 1, ladder: [1] }, "union", []);
  const plain = { id: "a", name: "甲", type: "custom-set", play: "one", codes: ["1"], baseStake: 1, ladder: [1] };
  const cards = strategyCards([members[0], plain, members[1]]);
  assert.deepEqual(cards.map((card) => card.members.map((member) => member.id)), [["g-u1", "g-u2"], ["a"]]);
  const bucket = (wins, losses, max) => ({ statistics: { live: {}, rehearsal: { rounds: wins + losses, wins, losses, net: wins - losses, totalStaked: 1, maxConsecutiveLosses: max } } });
  const state = workspace([...members, plain], { "g-u1": bucket(2, 1, 1), "g-u2": bucket(1, 4, 3) });
  const card = strategyCardModel({ strategy: members[0], members, state });
  assert.equal(card.name, "联合（2 个号码）");
  assert.equal(card.bets, "2个号码");
  assert.deepEqual(card.statistics[1], { key: "rehearsal", label: "演练", rounds: 8, wins: 3, losses: 5, ladderFailures: 0, maxConsecutiveLosses: 3, net: -2, totalStaked: 2 });
});
