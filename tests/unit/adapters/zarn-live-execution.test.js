import test from "node:test";
import assert from "node:assert/strict";
import {
  ZARN_ROUTES,
  ZARN_ROUTE_LABELS,
  buildZarnExecution,
  isLegacyPanelProfile,
} from "../../../src/adapters/zarn-live-execution.js";

const SHELL = { profileId: "page-3", adapterKind: "legacy-page-3" };
const PANEL = { profileId: "page-4", adapterKind: "legacy-page-4" };

function plan(fields) {
  return { play: "one", position: 0, codes: ["5"], unitStake: 1, targetIssue: "1001", ...fields };
}

test("a plan watching every position bets each position, code by code", () => {
  const execution = buildZarnExecution(plan({ betPositions: [0, 1, 2], codes: [1, 2] }), SHELL);
  assert.deepEqual(
    execution.selections.map((selection) => [selection.dataType, selection.code, selection.position]),
    [["1:1XX", "1", 0], ["1:2XX", "2", 0], ["2:X1X", "1", 1], ["2:X2X", "2", 1], ["3:XX1", "1", 2], ["3:XX2", "2", 2]],
  );
  assert.deepEqual(execution.positions, [0, 1, 2]);
  assert.deepEqual([execution.route, execution.routeLabel, execution.targetIssue], ["set-o", "一字定", "1001"]);
  assert.equal("legacySelector" in execution.selections[0], false);
});

test("one-digit positions come from the bet positions or the plan's own position", () => {
  const cases = [
    [{ position: 1 }, [1]],
    [{ position: 2, betPositions: [0] }, [2], "a single bet position leaves the plan's position"],
    [{ position: 0, betPositions: [2], monitorUnionScope: true }, [2], "a union plan bets its one bet position, as its commands and settlement do"],
    [{ position: 1, betPositions: [2, 2, 0, 7, 1.5, "1"] }, [2, 0, 1]],
    [{ position: undefined }, [0]],
    [{ position: 9 }, [0], "no valid position left gives 百"],
  ];
  for (const [fields, positions, note] of cases) {
    const execution = buildZarnExecution(plan(fields), SHELL);
    assert.deepEqual(execution.positions, positions, note ?? JSON.stringify(fields));
    assert.deepEqual(execution.selections.map((selection) => selection.position), positions);
  }
});

test("two-digit pairs map to their type ids and patterns; legacy panels get categories and cell selectors", () => {
  const cases = [
    ["front", 6, "58X", "口口X"],
    ["cross", 7, "5X8", "口X口"],
    ["back", 10, "X58", "X口口"],
    [undefined, 6, "58X", "口口X"],
  ];
  for (const [pair, typeId, cells, category] of cases) {
    const shell = buildZarnExecution(plan({ play: "two", pair, codes: ["58"] }), SHELL);
    assert.deepEqual(shell, {
      route: "set-t",
      routeLabel: "二字定",
      pair: pair ?? "front",
      typeId,
      targetIssue: "1001",
      selections: [{ dataType: `${typeId}:${cells}`, code: "58", amount: 1, pair: pair ?? "front" }],
    });
    const panel = buildZarnExecution(plan({ play: "two", pair, codes: ["58"] }), PANEL);
    assert.deepEqual([panel.route, panel.category], ["lotTwo", category]);
    assert.equal(panel.selections[0].legacySelector, `#etby td[name="${cells}"]`);
  }
  const one = buildZarnExecution(plan({ codes: ["7"], position: 1 }), { adapterKind: "legacy-page-5" });
  assert.deepEqual([one.route, one.selections[0].legacySelector], ["lotOne", '#showData td[name="X7X"]']);
});

test("three-digit plans go through the text import with padded codes", () => {
  const shell = buildZarnExecution(plan({ play: "three", codes: ["007", "123", "007"] }), SHELL);
  assert.deepEqual(shell, {
    route: "import",
    routeLabel: "txt导入",
    targetIssue: "1001",
    selections: [{ code: "007", amount: 1 }, { code: "123", amount: 1 }],
  });
  const panel = buildZarnExecution(plan({ play: "three", codes: ["123"] }), { profileId: "page-2" });
  assert.deepEqual([panel.route, panel.uploadSelector], ["txtImport", "#fup"]);
});

test("stakes are rounded to cents and the target issue comes from the option first", () => {
  const cases = [
    [{ unitStake: 0.105 }, {}, 0.11, "1001"],
    [{ unitStake: 2 }, { targetIssue: " 0999 " }, 2, "0999"],
    [{ unitStake: 0.1, targetIssue: "12345678" }, {}, 0.1, "12345678"],
  ];
  for (const [fields, options, amount, issue] of cases) {
    const execution = buildZarnExecution(plan(fields), { ...SHELL, ...options });
    assert.deepEqual([execution.selections[0].amount, execution.targetIssue], [amount, issue]);
  }
});

test("plans that cannot be entered are refused with the console's texts", () => {
  const cases = [
    [{ codes: [] }, "Zarn 计划缺少有效号码"],
    [{ codes: "5" }, "Zarn 计划缺少有效号码"],
    [{ play: "four" }, "Zarn 计划缺少有效号码"],
    [{ codes: ["5", "12"] }, "Zarn 一定号码格式无效"],
    [{ play: "two", codes: ["5"] }, "Zarn 二定号码格式无效"],
    [{ play: "three", codes: ["12a"] }, "Zarn 三定号码格式无效"],
    [{ unitStake: 0.05 }, "Zarn 最低投注金额为 0.1"],
    [{ unitStake: "1" }, "Zarn 最低投注金额为 0.1"],
    [{ targetIssue: "123456789" }, "Zarn 目标期号无效"],
    [{ targetIssue: undefined }, "Zarn 目标期号无效"],
    [{ play: "two", codes: ["58"], pair: "middle" }, "Zarn 二定位置无效"],
  ];
  for (const [fields, message] of cases) {
    assert.throws(() => buildZarnExecution(plan(fields), SHELL), { message }, JSON.stringify(fields));
  }
});

test("legacy panels are told by profile or adapter kind", () => {
  const cases = [
    [{ profileId: "page-2" }, true],
    [{ profileId: "page-3", adapterKind: "legacy-page-4" }, true],
    [{ profileId: "page-new-home", adapterKind: "legacy-new-home" }, false],
    [{ profileId: "page-1" }, false],
    [undefined, false],
  ];
  for (const [profile, legacy] of cases) assert.equal(isLegacyPanelProfile(profile), legacy, JSON.stringify(profile));
  assert.deepEqual(
    Object.keys(ZARN_ROUTES).map((key) => [ZARN_ROUTES[key], ZARN_ROUTE_LABELS[key]]),
    [["pan", "两面盘"], ["set-o", "一字定"], ["set-t", "二字定"], ["quick", "快打"], ["pick", "快选"], ["import", "txt导入"], ["fan", "番摊"]],
  );
});
