import { test } from "node:test";
import assert from "node:assert/strict";
import {
  downSampleSeries,
  quickFillRange,
  readBacktestOdds,
  readBacktestRange,
  readFilterResult,
  readSavedResult,
  savedResultRecord,
  strategyForRun,
  withResolvedCodes,
} from "../../../src/ui/backtest-state.js";

test("a saved series keeps at most 400 points at equal steps plus the last", () => {
  const series = (length, last) => Array.from({ length }, (_, index) => (index === length - 1 && last !== undefined ? last : index));
  const kept = downSampleSeries(series(1001));
  assert.deepEqual(kept, [...Array.from({ length: 334 }, (_, index) => index * 3), 1000]);
  assert.deepEqual(downSampleSeries(series(1001, 999)).length, 334, "a last value equal to the last kept one is not added");
  assert.deepEqual(downSampleSeries(series(400)), series(400));
  for (const length of [401, 799, 800, 801, 10001, 100001]) assert.ok(downSampleSeries(series(length)).length <= 401, String(length));

  const record = savedResultRecord({ summary: { rounds: 3 }, rows: [], series: series(5000), numberFrequency: null, lossSeries: [1] }, { sourceLabel: "x", elapsedMs: 812 });
  assert.deepEqual(Object.keys(record.payload), ["summary", "rows", "series", "numberFrequency"]);
  assert.equal(record.meta.elapsedMs, 0);
  assert.deepEqual(readSavedResult(JSON.stringify(record)).payload.summary, { rounds: 3 });
  for (const text of ["", "{", "[]", '{"payload":{}}', '{"payload":{"summary":3}}']) assert.equal(readSavedResult(text), null, text);
});

test("backtest odds read back with their defaults", () => {
  const workspace = { payoutMode: "net", odds: { one: 9.9, two: "", three: 970 } };
  for (const [text, expected] of [
    ["", { payoutMode: "net", odds: { one: 9.9, two: 98, three: 970 } }],
    ["not json", { payoutMode: "net", odds: { one: 9.9, two: 98, three: 970 } }],
    ['{"payoutMode":"NET","odds":{"one":0,"two":"97","three":null}}', { payoutMode: "gross", odds: { one: 0, two: 98, three: 980 } }],
    ['{"payoutMode":"net","odds":{"one":10,"two":99,"three":990}}', { payoutMode: "net", odds: { one: 10, two: 99, three: 990 } }],
  ]) {
    assert.deepEqual(readBacktestOdds(text, workspace), expected, text);
  }
  assert.deepEqual(readBacktestOdds("", {}), { payoutMode: "gross", odds: { one: 9.8, two: 98, three: 980 } });
});

test("the range: numbers whatever leading zeros, at most 100,000 issues; quick fill from the newest draw", () => {
  assert.deepEqual(readBacktestRange(" ", ""), { range: null, error: "" });
  assert.deepEqual(readBacktestRange("0099", "100"), { range: { startIssue: "0099", endIssue: "100", requestedPeriods: 2 }, error: "" });
  assert.equal(readBacktestRange("100", "100099").range.requestedPeriods, 100000);
  assert.equal(readBacktestRange("100", "100100").error, "单次回测最多 100,000 期，请缩短期号范围");
  assert.equal(readBacktestRange("", "5").error, "请输入起始期号");

  for (const [summary, quick, expected] of [
    [{ latestIssue: "3500000", earliestIssue: "3488001" }, "10000", { startIssue: "3490001", endIssue: "3500000" }],
    [{ latestIssue: "3500000", earliestIssue: "3495001" }, "10000", { startIssue: "3495001", endIssue: "3500000" }],
    [{ latestIssue: "3500000", earliestIssue: "3488001" }, "", { startIssue: "3490001", endIssue: "3500000" }],
    [{ latestIssue: "3500000", earliestIssue: "x" }, "1", { startIssue: "3499999", endIssue: "3500000" }],
    [{ latestIssue: "", earliestIssue: "" }, "1000", null],
    [{ latestIssue: "99999999999999999999", earliestIssue: "1" }, "1000", null],
  ]) {
    assert.deepEqual(quickFillRange(summary, quick), expected, JSON.stringify([summary, quick]));
  }
});

test("filter messages: distinct codes of the play's length, sorted, at most 1,000", () => {
  const message = (fields) => ({ type: "zarn:backtest-filter-result", ...fields });
  for (const [fields, expected] of [
    [{ codes: ["99", "05", "05"], play: "two", pair: "cross" }, { codes: ["05", "99"], play: "two", pair: "cross" }],
    [{ codes: ["123", "001"], play: "four", pair: "side" }, { codes: ["001", "123"], play: "three", pair: "front" }],
    [{ codes: ["123", "12"], play: "three" }, null],
    [{ codes: ["12", "1"], play: "two" }, null],
    [{ codes: [123, "0x1"], play: "three" }, null],
    [{ codes: ["=1+"], play: "three" }, null],
    [{ codes: [], play: "three" }, null],
    [{ codes: "123", play: "three" }, null],
    [{ codes: Array.from({ length: 1001 }, (_, index) => String(index).padStart(3, "0")) }, null],
  ]) {
    assert.deepEqual(readFilterResult(message(fields)), expected, JSON.stringify(fields).slice(0, 80));
  }
  assert.equal(readFilterResult(message({ codes: Array.from({ length: 1000 }, (_, index) => String(index).padStart(3, "0")) })).codes.length, 1000);
});

test("filter codes replace the strategy's codes for a run, keeping its stake, ladder and id", () => {
  const strategy = { id: "s1", name: "甲", type: "trend-monitor", play: "one", position: 2, codes: ["1"], monitorEnabled: true, baseStake: 2, ladder: [1, 3], onLadderEnd: "stop", maxRounds: 9 };
  assert.equal(strategyForRun(strategy, null), strategy);
  const run = strategyForRun(strategy, { codes: ["05", "42"], play: "two", pair: "back" });
  assert.deepEqual(run, {
    ...strategy, type: "custom-set", name: "号码筛选候选（2 码）", play: "two", pair: "back", position: 0,
    codes: ["05", "42"], codesText: "05 42", monitorEnabled: false, inputSource: "filter",
  });

  const alternate = withResolvedCodes({ id: "a", type: "alternate-set", play: "one", alternateCodesA: "1 2", alternateCodesB: "3,3,4" });
  assert.deepEqual([alternate.alternateCodesA, alternate.alternateCodesB], [["1", "2"], ["3", "4"]]);
  assert.deepEqual(withResolvedCodes({ type: "custom-set", play: "two", codesText: "12 34" }).codes, ["12", "34"]);
});
