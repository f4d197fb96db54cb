import test from "node:test";
import assert from "node:assert/strict";
import { parseCompactDraws, parsePageAccountMetrics } from "../../../src/adapters/manual-platform-adapter.js";

test("labelled draw lines are read only when issue and digits are well formed", () => {
  const cases = [
    ["期号：123\n号码：1,2,3", [["123", [1, 2, 3]]]],
    ["期号：123 号码：1,2,3", []],
    ["期号\n123\n号码\n1，2，3", [["123", [1, 2, 3]]]],
    ["期号: 9\r\n号码: 0, 0, 7", [["9", [0, 0, 7]]]],
    ["期号：123\n号码：10,2,3", []],
    ["期号：123\n号码：1,2,34", []],
    ["期号：123456789\n号码：1,2,3", []],
    ["期号：11\n期号：123456789\n号码：1,2,3", []],
    ["号码：1,2,3", []],
    ["期号\n说明\n123\n号码：4,5,6", []],
    ["期号：1\n号码：1,1,1\n号码：2,2,2", [["1", [1, 1, 1]]]],
    ["期号：5\n号码\n4,5,6", [["5", [4, 5, 6]]]],
    ["期号：5\n号码\n4,5", []],
  ];
  for (const [text, expected] of cases) {
    const draws = parseCompactDraws(text);
    assert.deepEqual(draws.map((draw) => [draw.issue, draw.digits]), expected, JSON.stringify(text));
  }
  assert.deepEqual(parseCompactDraws("期号：123\n号码：1,2,3")[0], {
    issue: "123",
    time: "",
    digits: [1, 2, 3],
    sum: 6,
    raw: "123 1 2 3",
  });
});

test("account figures are read from labelled page text", () => {
  const cases = [
    ["本流 200 本中 150 回水 10", { currentFlow: 200, currentWin: 150, currentRebate: 10, currentNet: -40, currentLedgerSource: "page-account-fields" }],
    ["本流 200 本中 150 回水 10 盈亏 -35", { currentNet: -35, currentLedgerSource: "page-round-summary" }],
    ["下注金额：３００ 中奖：120", { currentFlow: 300, currentWin: 120, currentNet: -180, currentLedgerSource: "page-round-summary" }],
    ["可用：1,234.5 历史流 10 历史中 4 笔数 3 有效金额 20", { balance: 1234.5, historicalFlow: 10, historicalWin: 4, currentBetCount: 3, currentEffectiveFlow: 20 }],
    ["余额: 88", { balance: 88, currentNet: null, currentLedgerSource: "" }],
  ];
  for (const [text, expected] of cases) {
    const record = parsePageAccountMetrics(text, "77");
    assert.equal(record.issue, "77");
    for (const [key, value] of Object.entries(expected)) assert.equal(record[key], value, `${key} of ${text}`);
  }
  assert.equal(parsePageAccountMetrics("欢迎光临", "1"), null);
});
