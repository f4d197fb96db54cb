// The strategy editor's rules: the strategy a form makes, its count line and
// notes, the preview, and what a save writes and replaces.
import { test } from "node:test";
import assert from "node:assert/strict";
import { expandCrossOmissionStrategies } from "../../../src/shared/strategy.js";
import {
  countLine,
  coverageNotes,
  formStrategy,
  formValuesFor,
  strategiesToSave,
  strategyPreview,
} from "../../../src/ui/strategy-form.js";

const NOW = 1767225600000;

function form(changes = {}, saved = null, strategies = []) {
  return formStrategy({ ...formValuesFor(saved, strategies), ...changes }, { saved, now: NOW });
}

test("a new strategy: the default values, switched off and rehearsal only; an edited one keeps both", () => {
  const created = form({ codes: "001 002" });
  assert.deepEqual(
    [created.id, created.name, created.type, created.play, created.position, created.pair, created.codes, created.triggerThreshold, created.baseStake, created.ladder, created.maxRounds, created.onLadderEnd, created.commandTemplate, created.enabled, created.executionMode],
    [`strategy-${NOW}`, "三定手工号码组", "custom-set", "three", 0, "front", ["001", "002"], 10, 0.1, [1], 0, "reset", "{codes}各{stake}", false, "rehearsal"],
  );
  const saved = { ...created, id: "s1", enabled: true, executionMode: "inherit" };
  const edited = form({ name: "改" }, saved, [saved]);
  assert.deepEqual([edited.id, edited.name, edited.enabled, edited.executionMode], ["s1", "改", true, "inherit"]);
});

test("numbers and ladders from the form: blanks, junk and limits", () => {
  const cases = [
    [{ baseStake: "0" }, "baseStake", 0.1],
    [{ baseStake: "abc" }, "baseStake", 0.1],
    [{ baseStake: "2.5" }, "baseStake", 2.5],
    [{ ladder: "1，2、3 5" }, "ladder", [1, 2, 3, 5]],
    [{ ladder: "" }, "ladder", [1]],
    [{ triggerThreshold: "600" }, "triggerThreshold", 500],
    [{ triggerThreshold: "" }, "triggerThreshold", 1],
    [{ triggerThreshold: "x" }, "triggerThreshold", 10],
    [{ maxRounds: "7.9" }, "maxRounds", 7],
    [{ type: "random-digit-set", randomCount: "0" }, "randomDigitCount", 1],
    [{ type: "random-subset", randomCodeCount: "2000" }, "randomCodeCount", 1000],
    [{ type: "recipe-rotation", recipeLevels: "4" }, "ladder", [1, 2, 4, 8]],
    [{ type: "alternate-set", crossCodesA: "1", crossCodesB: "2", alternateStakeA: "", alternateLadderA: "2 4" }, "ladder", [2, 4]],
  ];
  for (const [changes, key, value] of cases) assert.deepEqual(form(changes)[key], value, JSON.stringify(changes));
});

test("count lines and coverage notes", () => {
  const cases = [
    [{ type: "exclude-random" }, "9 个有效号码", {}],
    [{ type: "exclude-random", excludeLastDrawDigit: true }, "8 个有效号码", {}],
    [{ type: "follow-size" }, "5 个有效号码", {}],
    [{ type: "custom-set", play: "one", codes: "1 3 5 5", monitorEnabled: true }, "3 个监控号码", {}],
    [{ type: "random-digit-set", play: "two", randomCount: "3" }, "9 个有效号码", { randomCount: "覆盖 9 码" }],
    [{ type: "random-subset", play: "three", randomCodeCount: "1000" }, "1000 个有效号码", { randomCodeCount: "覆盖 1000 码（全部号码）" }],
    [{ type: "random-subset", play: "two", randomCodeCount: "30" }, "30 个有效号码", { randomCodeCount: "覆盖 100 码 · 随机取 30 码" }],
    [{ type: "alternate-set", play: "one", crossCodesA: "1 2", crossCodesB: "3" }, "A组 2 码 · B组 1 码", {}],
    [{ type: "union-monitor", codes: "1 2" }, "2 个监控号码 → 保存后 2 条策略，每条只盯 1 个号码、同时下 百/十/个 三个位置", {}],
  ];
  for (const [changes, line, notes] of cases) {
    const strategy = form(changes);
    assert.equal(countLine(strategy), line, JSON.stringify(changes));
    for (const [key, text] of Object.entries(notes)) assert.equal(coverageNotes(strategy)[key], text);
  }
  const saved = { id: "r", name: "旧随机", type: "random-digit-set", play: "two", randomDigitCount: 3, randomCodeCount: 5, baseStake: 1, ladder: [1] };
  const kept = form({}, saved, [saved]);
  assert.equal(kept.randomCodeCount, 5, "a saved random-digit-set keeps its stored count");
  assert.equal(coverageNotes(kept).randomCount, "覆盖 9 码 · 随机取 5 码");
});

test("the preview: the next plan from a sample draw, a cross-omission's first branch, and an error as text", () => {
  const custom = strategyPreview(form({ play: "one", codes: "1 3", template: "" }));
  assert.equal(custom.text, "命中 20.0% · 轮成本 0.2 · 2码");
  assert.deepEqual(custom.commands, ["百13各0.1"]);
  const cross = strategyPreview(form({ type: "cross-omission", play: "one", position: "1", crossCodesA: "1", crossCodesB: "7 8", crossThresholdA: "1" }));
  assert.equal(cross.text, "当前达线 · 命中 20.0% · 轮成本 0.2 · 2码");
  const alternate = strategyPreview(form({ type: "alternate-set", play: "one", crossCodesA: "1 2", crossCodesB: "7", alternateStakeB: "0.5", alternateLadderB: "1 3", alternateOmissionWait: "2" }));
  assert.deepEqual(alternate.lines, ["正向投注（买触发号码） · 连输切换；A组触发 2码 → 实际投注 2码 · 金额 0.1 · 阶梯 1 · 连输 1 次后切换；B组触发 1码 → 实际投注 1码 · 金额 0.5 · 阶梯 1/3 · 连输 1 次后切换；（切换后等待遗漏 2 期）"]);
  assert.deepEqual(strategyPreview({ ...form({ codes: "001" }), play: "four" }), { error: "未知玩法: four" });
});

// A union group of digits 1, 2, 3 as the editor saves it, with the form
// values the editor opens on it.
function unionGroup() {
  const strategy = form({ type: "union-monitor", name: "联合", codes: "1 2 3" });
  const saved = strategiesToSave(strategy).strategies.map((member) => ({ ...member, enabled: true, executionMode: "inherit" }));
  return saved;
}

function edit(saved, current, changes) {
  const values = formValuesFor(saved, current);
  const baseline = formStrategy(values, { saved });
  return strategiesToSave(formStrategy({ ...values, ...changes }, { saved }), { saved, baseline, current });
}

test("a union group saved from one member: unchanged members stay out, a taken-out digit is replaced", () => {
  const group = unionGroup();
  const ids = group.map((member) => member.id);
  const other = { id: "x", name: "其他", type: "custom-set", play: "one", codes: ["5"] };
  const current = [...group, other];
  assert.equal(new Set(group.map((member) => member.monitorGroupId)).size, 1);

  assert.deepEqual(edit(group[1], current, {}), { strategies: [], replaceIds: [] }, "nothing changed: nothing written");
  const added = edit(group[1], current, { codes: "1 2 3 4" });
  assert.deepEqual(added.strategies.map((member) => member.name), ["联合（4）"]);
  assert.deepEqual(added.replaceIds, []);
  const staked = edit(group[1], current, { baseStake: "2" });
  assert.deepEqual(staked.strategies.map((member) => [member.id, member.baseStake, member.enabled, member.executionMode]), ids.map((id) => [id, 2, true, "inherit"]));
  const removed = edit(group[1], current, { codes: "1 3" });
  assert.deepEqual(removed, { strategies: [], replaceIds: [ids[1]] });
  const retyped = edit(group[0], current, { type: "custom-set", play: "one" });
  assert.deepEqual([retyped.strategies.map((entry) => entry.id), retyped.replaceIds], [[ids[0]], ids.slice(1)], "a group turned into one strategy takes the others' place");
  const [single] = retyped.strategies;
  assert.deepEqual([single.codes, single.monitorGroupId, single.betPositions, single.monitorScope], [["1", "2", "3"], undefined, undefined, undefined], "and leaves the group behind");
});

test("a cross-omission is saved as its two branches under their ids; a single strategy replaces nothing", () => {
  const created = form({ type: "cross-omission", name: "互投", play: "one", crossCodesA: "1 2", crossCodesB: "7" });
  const branches = expandCrossOmissionStrategies(created, "single", []);
  const current = branches.map((branch) => ({ ...branch, enabled: true }));
  const result = edit(current[1], current, { crossThresholdA: "4" });
  assert.deepEqual(result.strategies.map((branch) => [branch.id, branch.crossThresholdA, branch.enabled, branch.name]), current.map((branch) => [branch.id, 4, true, branch.name]));
  assert.deepEqual(result.replaceIds, []);
  assert.deepEqual(edit(current[1], current, {}).strategies.map((branch) => branch.id), [current[1].id], "the edited branch alone when nothing changed");

  const single = { id: "a", name: "甲", type: "custom-set", play: "one", position: 0, codes: ["1"], baseStake: 1, ladder: [1] };
  assert.deepEqual(edit(single, [single], {}).strategies.map((entry) => entry.id), ["a"]);
  assert.deepEqual(edit(single, [single], {}).replaceIds, []);
});
