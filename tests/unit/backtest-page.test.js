// The backtest page's pure parts: request ids of hosted runs, the issue
// range, the wait panel, pasted text, plan summaries, the filter message and
// the service request wrapper.
import test from "node:test";
import assert from "node:assert/strict";
import { buildBacktestStrategy } from "../../src/shared/backtest-strategy-catalog.js";
import { filterResultMessage } from "../../src/backtest/filter-message.js";
import { CSRF_HEADER, createHostedClient } from "../../src/backtest/hosted-client.js";
import {
  distributionLengths,
  formatDuration,
  latestRunsBySource,
  pendingRunFor,
  runStateChip,
  waitPanelView,
} from "../../src/backtest/hosted-run.js";
import { checkRunRange, quickRange, rangeNote } from "../../src/backtest/issue-range.js";
import { readLadder, readStake, runSettings, strategySummary } from "../../src/backtest/plan-summary.js";
import { parseTextInput, splitTextBlocks } from "../../src/backtest/text-input.js";
import { recipeText } from "../fixtures/recipe-text.js";

const uuids = () => {
  let next = 0;
  return () => `uuid-${(next += 1)}`;
};

function runPayload(overrides = {}) {
  return {
    strategy: buildBacktestStrategy("custom-set", { codes: "123 456", ladder: "1,2" }),
    sampleSize: 3000,
    startIssue: "3497001",
    endIssue: "3500000",
    settings: runSettings({}),
    ...overrides,
  };
}

test("one request id for the same inputs, whatever the strategy's random id; a new one when an input changes", () => {
  const makeId = uuids();
  const first = pendingRunFor(null, runPayload(), makeId);
  assert.equal(first.requestId, "backtest:uuid-1");

  const rebuilt = runPayload();
  assert.notEqual(rebuilt.strategy.id, first.payload.strategy.id);
  const again = pendingRunFor(first, rebuilt, makeId);
  assert.equal(again.requestId, first.requestId);
  assert.doesNotMatch(again.requestId, new RegExp(rebuilt.strategy.id));

  const changes = [
    ["strategy", { strategy: buildBacktestStrategy("custom-set", { codes: "123 457", ladder: "1,2" }) }],
    ["range", { endIssue: "3499999", sampleSize: 2999 }],
    ["settings", { settings: runSettings({ three: 970 }) }],
  ];
  for (const [name, change] of changes) {
    assert.notEqual(pendingRunFor(first, runPayload(change), makeId).requestId, first.requestId, name);
  }
  assert.throws(() => pendingRunFor(null, runPayload(), null), { message: "当前浏览器不支持安全随机请求编号，请升级浏览器后重试" });
});

test("recipes read again at another time give the same request id", () => {
  const recipes = (parsedAt) => parseTextInput(`${recipeText({ sumLower: "1" })}\n\n${recipeText({ sumLower: "2" })}`).recipes.map((recipe) => ({ ...recipe, parsedAt }));
  const strategy = (parsedAt) => buildBacktestStrategy("recipe-rotation", { recipes: recipes(parsedAt) });
  const first = pendingRunFor(null, runPayload({ strategy: strategy("2026-01-01T00:00:00.000Z") }), uuids());
  const second = pendingRunFor(first, runPayload({ strategy: strategy("2026-02-02T00:00:00.000Z") }), uuids());
  assert.equal(second.requestId, first.requestId);
});

test("issue ranges compare as numbers, within the service's history and the size limit", () => {
  const history = { earliestIssue: "3497001", latestIssue: "3500000" };
  const cases = [
    [["3497001", "3500000"], { startIssue: "3497001", endIssue: "3500000", requestedPeriods: 3000 }],
    [["03497001", "003500000"], { startIssue: "3497001", endIssue: "3500000", requestedPeriods: 3000 }],
    [["3499990", "03500001"], "期号范围必须在服务器历史 3497001 至 3500000 内"],
    [["0349700", "3500000"], "期号范围必须在服务器历史 3497001 至 3500000 内"],
    [["3500000", "3499999"], "起始期号不能大于结束期号"],
    [["", ""], "请输入起始期号和结束期号"],
    [["3497001", ""], "请输入结束期号"],
    [["34970a1", "3500000"], "起始期号只能包含数字"],
  ];
  for (const [[start, end], expected] of cases) {
    if (typeof expected === "string") assert.throws(() => checkRunRange(start, end, history), { message: expected }, `${start}-${end}`);
    else assert.deepEqual(checkRunRange(start, end, history), expected, `${start}-${end}`);
  }
  assert.equal(checkRunRange("100", "100099", {}).requestedPeriods, 100000);
  assert.throws(() => checkRunRange("100", "100100", {}), { message: "单次回测最多 100,000 个期号，请缩短期号范围" });
  assert.deepEqual(rangeNote("0100", "199"), { text: "100 个期号，包含起止两期", error: false });
  assert.deepEqual(rangeNote("", " "), { text: "请输入起止期号，包含两端。", error: true });
});

test("the quick range takes the newest issues, never before the earliest", () => {
  const history = { earliestIssue: "3497001", latestIssue: "3500000" };
  assert.deepEqual(quickRange(history, "1000"), { startIssue: "3499001", endIssue: "3500000" });
  assert.deepEqual(quickRange(history, "10000"), { startIssue: "3497001", endIssue: "3500000" });
  assert.deepEqual(quickRange({ latestIssue: "50", earliestIssue: "x" }, "1"), { startIssue: "49", endIssue: "50" });
  for (const latest of ["", "0", "abc", "99999999999999999999"]) assert.equal(quickRange({ latestIssue: latest }, "1000"), null, latest);
});

test("the wait panel follows the run's state and the estimate", () => {
  const now = Date.parse("2026-05-01T10:00:00.000Z");
  const ago = (seconds) => new Date(now - seconds * 1000).toISOString();
  const codes200 = { codes: Array.from({ length: 200 }, (_, index) => String(index).padStart(3, "0")) };
  const cases = [
    [{ status: "queued", createdAt: ago(31), sampleSize: 10000 }, { title: "任务已提交，正在等待计算资源", value: "等待前序任务完成", elapsed: "已等待 31 秒" }],
    [{ status: "queued", createdAt: ago(5) }, { phase: "排队中", value: "即将开始", description: "本次 1,000 期、约 1 码。队列会按提交顺序自动执行，无需重复点击。" }],
    [{ status: "running", startedAt: ago(0), sampleSize: 10000, strategy: codes200 }, { label: "预计还需", value: "2 秒–4 秒" }],
    [{ status: "running", startedAt: ago(3), sampleSize: 10000, strategy: codes200 }, { label: "当前进度", value: "正在整理结果" }],
    [{ status: "running", startedAt: ago(95), sampleSize: 10000, strategy: codes200 }, { title: "计算时间比预估稍长", value: "自动检查中", elapsed: "已等待 1 分 35 秒" }],
  ];
  for (const [run, expected] of cases) {
    const view = waitPanelView(run, now);
    for (const [key, value] of Object.entries(expected)) assert.equal(view[key], value, `${run.status} ${key}`);
  }
  assert.deepEqual(runStateChip({ status: "running", startedAt: ago(61) }, now), { text: "计算中 · 已等待 1 分 01 秒", tone: "waiting" });
  assert.deepEqual(runStateChip(null, now), { text: "尚无结果", tone: "neutral" });
  assert.equal(formatDuration(59.9), "59 秒");
});

test("distributions list the longest runs and ten down to one", () => {
  assert.deepEqual(distributionLengths(15), [15, 14, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1]);
  assert.deepEqual(distributionLengths(12), [12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1]);
  assert.deepEqual(distributionLengths(0), [1]);
});

test("the overview's newest run of each source, unless a later one is held", () => {
  const runs = [
    { id: "a", inputSource: "manual", createdAt: "2026-01-03" },
    { id: "b", inputSource: "manual", createdAt: "2026-01-02" },
    { id: "c", createdAt: "2026-01-01" },
    { id: "d", inputSource: "elsewhere", createdAt: "2026-01-04" },
  ];
  const held = { filter: { id: "x", createdAt: "2026-01-09" }, strategy: { id: "y", createdAt: "2026-01-05" } };
  const latest = latestRunsBySource(runs, held);
  assert.deepEqual(Object.fromEntries(Object.entries(latest).map(([source, run]) => [source, run.id])), { filter: "x", strategy: "y", manual: "a" });
});

test("pasted text becomes a strategy, recipes or a code list", () => {
  const exported = JSON.stringify({ strategies: [{ type: "custom-set", enabled: false, name: "停" }, { type: "custom-set", name: "开", codes: ["1"] }] });
  const cases = [
    ["", "请先粘贴内容或选择 TXT 文件"],
    ["123", "没有找到可用策略"],
    ['"text"', "没有找到可用策略"],
    ["[1, 2]", "策略必须是对象"],
    ['{"strategy": [1]}', "策略必须是对象"],
    ["abc 12345", "没有识别到号码"],
  ];
  for (const [text, message] of cases) assert.throws(() => parseTextInput(text), { message }, JSON.stringify(text));

  assert.equal(parseTextInput(exported).strategy.name, "开");
  assert.equal(parseTextInput('{"strategy": {"type": "trend-monitor"}}').strategy.type, "trend-monitor");

  const codes = parseTextInput("001 002 0304", { settings: { baseStake: 0.5 }, monitor: { monitorEnabled: true, threshold: 7 } });
  assert.equal(codes.kind, "codes");
  assert.deepEqual([codes.strategy.play, codes.strategy.codes, codes.strategy.name], ["three", ["001", "002"], "TXT 号码"]);
  assert.deepEqual([codes.strategy.baseStake, codes.strategy.monitorEnabled, codes.strategy.triggerThreshold], [0.5, true, 7]);
  assert.equal(parseTextInput("12,34").strategy.play, "two");

  const recipes = parseTextInput(`${recipeText({ sumLower: "1" })}\n\n---\n${recipeText({ sumLower: "2" })}`);
  assert.equal(recipes.kind, "recipe");
  assert.equal(recipes.strategy.type, "recipe-rotation");
  assert.deepEqual(recipes.recipes.map((recipe) => [recipe.number, recipe.name]), [[1, "配方1"], [2, "配方2"]]);
  assert.deepEqual(splitTextBlocks("a\n\n\nb\n----\nc\n  \n"), ["a", "b", "c"]);
});

test("plan summaries by strategy type and source", () => {
  const cases = [
    [null, "尚未配置"],
    [{ ...buildBacktestStrategy("custom-set", { codes: "12 34", play: "two" }), inputSource: "filter" }, "号码筛选候选 · 二定 · 2 码"],
    [{ ...buildBacktestStrategy("custom-set", { codes: "123", monitorEnabled: true, monitorMode: "streak", threshold: 4 }), inputSource: "text" }, "TXT 号码 · 三定 · 1 码 · 连开4期"],
    [buildBacktestStrategy("custom-set", { codes: "1", play: "one" }), "手工号码组 · 一定 · 1 码"],
    [buildBacktestStrategy("trend-monitor", { codes: "1 2", threshold: 12 }), "遗漏/连开监控 · 12 期触发"],
    [buildBacktestStrategy("union-monitor", { codes: "1 2 3" }), "百十个联合监控 · 3 个监控号码 · 三位一起投 · 遗漏10期"],
    [buildBacktestStrategy("follow-size", { position: 2 }), "跟随大小 · 个位"],
    [buildBacktestStrategy("random-subset", { play: "two", randomCodeCount: 0 }), "随机选码数 · 二定 · 每期 全部 码"],
    [buildBacktestStrategy("random-digit-set", { play: "three" }), "随机位数集合 · 三定 · 随机 3 位"],
    [buildBacktestStrategy("alternate-set", { alternateCodesA: "1 2", alternateCodesB: "3", play: "one" }), "A/B 交替跟投 · A 2 码 / B 1 码"],
  ];
  for (const [strategy, expected] of cases) assert.equal(strategySummary(strategy), expected);
});

test("page settings: stake, ladder and odds fall back for empty or zero fields", () => {
  assert.deepEqual([readStake(""), readStake("0"), readStake("-3"), readStake("0.25")], [0.1, 0.1, 0.0001, 0.25]);
  assert.deepEqual([readLadder(""), readLadder("1，3、5 x"), readLadder("0 -1")], [[1, 2], [1, 3, 5], [1, 2]]);
  assert.deepEqual(runSettings({ one: "", two: "0", three: "970" }), { payoutMode: "gross", odds: { one: 9.8, two: 98, three: 970 } });
});

test("the filter message carries distinct ascending codes and a known play and pair", () => {
  assert.deepEqual(filterResultMessage(["12", "03", "12"], { play: "two", pair: "back" }), {
    type: "zarn:backtest-filter-result",
    candidateCount: 2,
    codes: ["03", "12"],
    play: "two",
    pair: "back",
  });
  assert.deepEqual(filterResultMessage([], { play: "one", pair: "side" }), {
    type: "zarn:backtest-filter-result",
    candidateCount: 0,
    codes: [],
    play: "three",
    pair: "front",
  });
});

test("service requests: address, marker header, JSON answers and their failures", async () => {
  const calls = [];
  let unauthorized = 0;
  const answers = [];
  const fetch = async (address, init) => {
    calls.push({ address, ...init });
    const next = answers.shift();
    if (next instanceof Error) throw next;
    return new Response(next.body, { status: next.status });
  };
  const request = createHostedClient({ fetch, onUnauthorized: () => (unauthorized += 1) });

  answers.push({ status: 200, body: '{"ok":true,"run":{"id":"r 1"}}' });
  assert.deepEqual(await request("/runs", { method: "post", body: { a: 1 } }), { ok: true, run: { id: "r 1" } });
  assert.equal(calls[0].address, "/api/v1/backtest/runs");
  assert.equal(calls[0].method, "POST");
  assert.equal(calls[0].credentials, "same-origin");
  assert.equal(calls[0].headers[CSRF_HEADER], "1");
  assert.equal(calls[0].headers["content-type"], "application/json");
  assert.equal(calls[0].body, '{"a":1}');

  answers.push({ status: 200, body: '{"ok":true}' });
  await request("overview");
  assert.equal(calls[1].headers[CSRF_HEADER], undefined);
  assert.equal(calls[1].body, undefined);

  const failures = [
    [{ status: 502, body: "<html>bad gateway</html>" }, { message: "服务器返回 502", status: 502 }],
    [{ status: 500, body: "{}" }, { message: "请求失败（500）", status: 500 }],
    [{ status: 200, body: '{"ok":false,"message":"额度已用完"}' }, { message: "额度已用完", status: 200 }],
    [{ status: 404, body: '{"ok":false,"message":"回测任务不存在"}' }, { message: "回测任务不存在", status: 404 }],
    [{ status: 401, body: '{"ok":false,"message":"请先登录"}' }, { message: "请先登录", status: 401 }],
    [new TypeError("Failed to fetch"), { message: "网络连接失败，请检查网络后重试", status: 0 }],
  ];
  for (const [answer, expected] of failures) {
    answers.push(answer);
    await assert.rejects(request("runs/x"), expected);
  }
  assert.equal(unauthorized, 1);
});
