import test from "node:test";
import assert from "node:assert/strict";
import {
  normalizeHistoryDigits, normalizeHistoryDraw, parseHistoryPayload, sortHistoryAscending, sortHistoryDescending,
  mergeHistoryDraws, mergeHistoryPage, describeHistory, normalizeBacktestIssueRange, selectBacktestDraws, backtestSelectionRefusal,
  buildHistoryRequestUrl, buildUpstreamRequestUrl, buildFallbackRequestUrl, HISTORY_UPSTREAM_URL, HISTORY_FALLBACK_URL,
} from "../../../src/shared/draw-history.js";

const draw = (issue, digits = [1, 2, 3], openTime = "") => ({ issue, digits, sum: digits[0] + digits[1] + digits[2], openTime });
const issuesOf = (list) => list.map((item) => item.issue);

test("digits are exactly three single digits, never repaired", () => {
  for (const [value, expected] of [
    ["1,2,3", [1, 2, 3]],
    [" 4 | 0 | 9 ", [4, 0, 9]],
    [[7, "8", 9], [7, 8, 9]],
    ["01,02,09", [1, 2, 9]],
    [["0x1", "2", "3"], null],
    [["", "2", "3"], null],
    ["1,12,3,4", null],
    ["1,2,3,4", null],
    ["123", null],
    [123, null],
    ["1,2", null],
    [[1, 2, 10], null],
    [[1, 2, 3.5], null],
    [[1, 2, "3a"], null],
    [[1, 2, " "], null],
    [null, null],
    [{ 0: 1 }, null],
  ]) {
    assert.deepEqual(normalizeHistoryDigits(value), expected, JSON.stringify(value));
  }
});

test("draw records of the three sources normalise to one shape", () => {
  for (const [entry, expected] of [
    [{ period: "3497966", result: "1,2,3" }, draw("3497966", [1, 2, 3])],
    [{ issue: " 1001 ", numbers: [4, 5, 6], open_time: " 2026-12-17 10:00:00 " }, draw("1001", [4, 5, 6], "2026-12-17 10:00:00")],
    [{ issue: "1002", first_num: 0, second_num: "9", third_num: 1, openTime: "t" }, draw("1002", [0, 9, 1], "t")],
    [{ issue: "1003", digits: "7 7 7" }, draw("1003", [7, 7, 7])],
    [{ issue: "1004", result: "123" }, null],
    [{ issue: "1005", first_num: 1, second_num: 2 }, null],
    [{ issue: "10a6", result: "1,2,3" }, null],
    [{ result: "1,2,3" }, null],
    [null, null],
  ]) {
    assert.deepEqual(normalizeHistoryDraw(entry), expected, JSON.stringify(entry));
  }
});

test("pages of any envelope parse, with the more flag and cursor rules", () => {
  const entries = (count, first = 5000) => Array.from({ length: count }, (_, i) => ({ issue: String(first - i), numbers: "1,2,3" }));
  for (const [label, payload, hasMore, nextFromIssue, length] of [
    ["flag false beats a full page", { data: { list: entries(1000), has_more: false } }, false, "4001", 1000],
    ["200 without a flag", { data: { list: entries(200) } }, true, "4801", 200],
    ["199 without a flag", { list: entries(199) }, false, "4802", 199],
    ["camel-case cursor and flag", { data: { draws: entries(2), hasMore: true, nextFromIssue: " 900 " } }, true, "900", 2],
    ["a bare list as data", { code: 0, data: entries(3) }, false, "4998", 3],
    ["flag present but not true", { list: entries(1), has_more: "yes" }, false, "5000", 1],
    ["bad entries dropped", { list: [{ issue: "9", result: "1,12,3,4" }, { issue: "8", result: "1,2,3" }] }, false, "8", 1],
    ["nothing usable", "<html>", false, "", 0],
    ["null", null, false, "", 0],
  ]) {
    const page = parseHistoryPayload(payload);
    assert.deepEqual([page.hasMore, page.nextFromIssue, page.list.length], [hasMore, nextFromIssue, length], label);
  }
  const hostile = { get data() { throw new Error("boom"); } };
  assert.deepEqual(parseHistoryPayload(hostile), { list: [], hasMore: false, nextFromIssue: "" });
});

test("ordering and merging keep one draw per issue, newest first, within the limit", () => {
  const list = [draw("999"), draw("1000"), draw("0998"), draw("12345678901234567890")];
  assert.deepEqual(issuesOf(sortHistoryDescending(list)), ["12345678901234567890", "1000", "999", "0998"]);
  assert.deepEqual(issuesOf(sortHistoryAscending(list)), ["0998", "999", "1000", "12345678901234567890"]);
  assert.deepEqual(issuesOf(list), ["999", "1000", "0998", "12345678901234567890"], "sorting copies");
  const ordered = sortHistoryDescending(list);
  assert.notEqual(sortHistoryDescending(ordered), ordered, "a list in order is copied too");
  assert.deepEqual(issuesOf(sortHistoryAscending(ordered)), ["0998", "999", "1000", "12345678901234567890"]);
  const twice = [draw("5", [1, 1, 1]), draw("5", [2, 2, 2]), draw("4")];
  assert.deepEqual(sortHistoryAscending(twice), [twice[2], twice[0], twice[1]], "equal issues keep their order");
  assert.deepEqual(sortHistoryDescending(twice), twice);

  const merged = mergeHistoryDraws([draw("101", [1, 1, 1]), { issue: "bad" }], [{ issue: "101", numbers: "2,2,2" }, draw("102")]);
  assert.deepEqual(merged, [draw("102"), draw("101", [2, 2, 2])]);
  assert.deepEqual(issuesOf(mergeHistoryDraws([draw("1"), draw("2"), draw("3")], [], 2)), ["3", "2"]);

  const big = Array.from({ length: 100001 }, (_, i) => draw(String(1000000 + i)));
  const capped = mergeHistoryDraws(big, [draw("5")]);
  assert.equal(capped.length, 100000);
  assert.deepEqual([capped[0].issue, capped.at(-1).issue], ["1100000", "1000001"]);

  assert.deepEqual(describeHistory([draw("7"), draw("9"), draw("8")]), { count: 3, latestIssue: "9", earliestIssue: "7" });
  assert.deepEqual(describeHistory([]), { count: 0, latestIssue: "", earliestIssue: "" });
});

test("a page merged into a merged history gives what a full merge gives", () => {
  const merged = mergeHistoryDraws([draw("1005"), draw("1004"), draw("1002", [9, 9, 9]), draw("0998"), draw("997")], []);
  const cases = [
    ["an older page", [draw("996"), draw("995")], 100],
    ["a newer page", [draw("1007"), draw("1006")], 100],
    ["a page in between, one draw replaced", [draw("1003"), { issue: "1002", numbers: "4,5,6" }, draw("1001")], 100],
    ["a page unsorted, with a record that is no draw and a repeat", [draw("1000"), { issue: "x" }, draw("999", [0, 0, 0]), draw("1008"), draw("999")], 100],
    ["the same issue written wider", [draw("01004"), draw("998")], 100],
    ["an empty page", [], 100],
    ["a page beyond the limit", [draw("1009"), draw("990")], 4],
  ];
  for (const [name, page, limit] of cases) {
    assert.deepEqual(mergeHistoryPage(merged, page, limit), mergeHistoryDraws(merged, page, limit), name);
  }
});

test("backtest ranges are checked with their messages", () => {
  for (const [input, expected] of [
    [{ startIssue: " 0099 ", endIssue: "100" }, { startIssue: "0099", endIssue: "100", requestedPeriods: 2 }],
    [{ startIssue: "5", endIssue: "5" }, { startIssue: "5", endIssue: "5", requestedPeriods: 1 }],
    [{ startIssue: "", endIssue: "100" }, "请输入起始期号"],
    [{ startIssue: "1", endIssue: " " }, "请输入结束期号"],
    [{ startIssue: "1a", endIssue: "100" }, "起始期号只能包含数字"],
    [{ startIssue: "1", endIssue: "-100" }, "结束期号只能包含数字"],
    [{ startIssue: "1", endIssue: "9007199254740992" }, "结束期号超出安全范围"],
    [{ startIssue: "100", endIssue: "99" }, "起始期号不能大于结束期号"],
    [{ startIssue: "1", endIssue: "100001", maxPeriods: 100000 }, "单次回测最多 100,000 期，请缩短期号范围"],
    [{ startIssue: "1", endIssue: "100000", maxPeriods: 100000 }, { startIssue: "1", endIssue: "100000", requestedPeriods: 100000 }],
  ]) {
    if (typeof expected === "string") assert.throws(() => normalizeBacktestIssueRange(input), { message: expected });
    else assert.deepEqual(normalizeBacktestIssueRange(input), expected);
  }
});

test("backtest selections take a range or the newest draws, oldest first", () => {
  const history = [draw("105"), draw("104"), draw("103"), draw("102"), draw("101")];
  for (const [selection, expected] of [
    [1, ["104", "105"]],
    [3.9, ["103", "104", "105"]],
    [undefined, ["101", "102", "103", "104", "105"]],
    [{ startIssue: "0102", endIssue: "104" }, ["102", "103", "104"]],
    [{ startIssue: "200", endIssue: "300" }, []],
  ]) {
    assert.deepEqual(issuesOf(selectBacktestDraws(history, selection)), expected, JSON.stringify(selection));
  }
});

test("a backtest range is refused unless every draw from start to end is in the history", () => {
  const history = [draw("110"), draw("109"), draw("106"), draw("105"), draw("104"), draw("102"), draw("101")];
  const cases = [
    [{ startIssue: "101", endIssue: "102" }, ""],
    [{ startIssue: "104", endIssue: "106" }, ""],
    [{ startIssue: "0104", endIssue: "00106" }, ""],
    [{ startIssue: "0103", endIssue: "106" }, "指定区间不完整：0103 至 106 的起止开奖未全部找到，未开始回测。"],
    [{ startIssue: "103", endIssue: "106" }, "指定区间不完整：103 至 106 的起止开奖未全部找到，未开始回测。"],
    [{ startIssue: "101", endIssue: "106" }, "指定区间不完整：101 至 106 应有 6 期开奖，本地历史缺少 1 期（首个缺口 103 期），未开始回测。"],
    [{ startIssue: "104", endIssue: "110" }, "指定区间不完整：104 至 110 应有 7 期开奖，本地历史缺少 2 期（首个缺口 107 期），未开始回测。"],
    [{ startIssue: "110", endIssue: "110" }, "指定期号区间内不足两期有效开奖。请检查起止期号，或先同步历史数据。"],
  ];
  for (const [range, refusal] of cases) {
    assert.equal(backtestSelectionRefusal(selectBacktestDraws(history, range), range), refusal, JSON.stringify(range));
  }
});

test("a backtest of the newest draws is refused when they have a hole or are too few", () => {
  const history = [draw("110"), draw("109"), draw("106"), draw("105"), draw("104"), draw("102"), draw("101")];
  const cases = [
    [2, ""],
    [1, ""],
    [3, "最新 3 期不完整：106 至 110 之间本地历史缺少 2 期（首个缺口 107 期），未开始回测。"],
    [7, "最新 7 期不完整：101 至 110 之间本地历史缺少 3 期（首个缺口 103 期），未开始回测。"],
    [8, "本地历史只有 7 期，不足最新 8 期，未开始回测。"],
  ];
  for (const [count, refusal] of cases) {
    assert.equal(backtestSelectionRefusal(selectBacktestDraws(history, count), count), refusal, String(count));
  }
  assert.equal(backtestSelectionRefusal(selectBacktestDraws([draw("5")], 2), 2), "本地历史不足两期有效开奖，请先同步历史数据。");
  assert.equal(backtestSelectionRefusal(selectBacktestDraws(history.slice(2), 3), 3), "");
});

test("request addresses: https bases only, limits clamped", () => {
  for (const [base, options, expected] of [
    ["https://api.example.test/", { limit: 5000, fromIssue: " 3497966 " }, "https://api.example.test/api/v1/client/history?limit=1000&from_issue=3497966"],
    [" HTTPS://api.example.test// ", { limit: 0 }, "HTTPS://api.example.test/api/v1/client/history?limit=1"],
    ["https://api.example.test", { limit: "abc" }, "https://api.example.test/api/v1/client/history?limit=1000"],
    ["https://api.example.test", { limit: 12.9 }, "https://api.example.test/api/v1/client/history?limit=12"],
    ["http://api.example.test", {}, ""],
    ["ftp://api.example.test", {}, ""],
    ["api.example.test", {}, ""],
    ["", {}, ""],
  ]) {
    assert.equal(buildHistoryRequestUrl(base, options), expected, `${base} ${JSON.stringify(options)}`);
  }

  const upstream = new URL(buildUpstreamRequestUrl({ limit: 999, fromIssue: "77" }));
  assert.equal(upstream.origin, new URL(HISTORY_UPSTREAM_URL).origin);
  assert.equal(upstream.search, "?s=%2Fapi%2FgetLotteryHistory&limit=200&from_issue=77");
  assert.equal(buildUpstreamRequestUrl({ baseUrl: "https://127.0.0.1:9/official/" }),
    "https://127.0.0.1:9/official/index.php?s=%2Fapi%2FgetLotteryHistory&limit=200");
  assert.equal(buildUpstreamRequestUrl({ baseUrl: "http://127.0.0.1:9" }), "");

  assert.equal(new URL(buildFallbackRequestUrl()).search, "?limit=100");
  assert.equal(new URL(buildFallbackRequestUrl({ limit: 0 })).search, "?limit=1");
  assert.equal(new URL(buildFallbackRequestUrl({ limit: 50, period: " 3497966 " })).search, "?period=3497966");
  assert.equal(new URL(buildFallbackRequestUrl()).pathname, new URL(HISTORY_FALLBACK_URL).pathname);
  assert.equal(buildFallbackRequestUrl({ baseUrl: "http://x.test" }), "");
});
