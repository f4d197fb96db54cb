import test from "node:test";
import assert from "node:assert/strict";
import {
  BACKTEST_DETAIL_ROWS,
  buildBacktestPayload,
  buildNumberFrequencyCsv,
  compactBacktestSettlement,
  consecutiveDistribution,
  estimateBacktestWaitSeconds,
  normalizeFrequencyItems,
  sortNumberFrequencyItems,
} from "../../src/shared/backtest-view.js";
import { calculateBacktestScore, scorePresentation } from "../../src/shared/backtest-score.js";
import { backtestRunState, chooseBacktestStrategy } from "../../src/shared/backtest-selection.js";

test("run-length distributions close the final run", () => {
  assert.deepEqual(consecutiveDistribution([true, true, false, true]), { max: 2, counts: { 1: 1, 2: 1 }, series: [2, 1] });
  assert.deepEqual(consecutiveDistribution([true, "true", 1, false], false), { max: 3, counts: { 3: 1 }, series: [3] });
  assert.deepEqual(consecutiveDistribution(undefined), { max: 0, counts: {}, series: [] });
});

test("payload from a loss sequence and settlements", () => {
  const payload = buildBacktestPayload({
    rounds: 3,
    net: 4,
    maxConsecutiveLosses: 1,
    lossSequence: [true, true, false, true],
    settlements: [{ hit: true, net: 9 }, { hit: false, net: -2 }, { hit: false, net: -3 }],
  });
  assert.deepEqual(payload.series, [0, 9, 7, 4]);
  assert.deepEqual(payload.lossSeries, [2, 1]);
  assert.deepEqual(payload.winSeries, [1]);
  assert.deepEqual(payload.summary.lossDistribution, { 1: 1, 2: 1 });
  assert.equal(payload.summary.maxConsecutiveLosses, 2);
  assert.equal(payload.summary.maxConsecutiveWins, 1);
  assert.equal(payload.summary.stopReason, "");
  assert.equal(payload.numberFrequency, null);
  assert.deepEqual(payload.rows.map((row) => row.net), [-3, -2, 9]);
});

test("payload of the short form reads absent values as zero", () => {
  const payload = buildBacktestPayload({ rounds: 0, stopReason: "至少需要两期开奖", maxDrawdown: NaN, ladderFailures: -2.5 });
  assert.deepEqual(payload.series, [0]);
  assert.deepEqual(payload.rows, []);
  assert.equal(payload.summary.maxDrawdown, 0);
  assert.equal(payload.summary.ladderFailures, 0);
  assert.equal(payload.summary.hitRate, 0);
  assert.equal(payload.summary.stopReason, "至少需要两期开奖");
});

test("rows keep the newest settlements, newest first", () => {
  const settlements = Array.from({ length: 1500 }, (_, index) => ({ issue: String(index), codes: ["1"] }));
  const { rows } = buildBacktestPayload({ settlements });
  assert.equal(rows.length, BACKTEST_DETAIL_ROWS);
  assert.equal(rows[0].issue, "1499");
  assert.equal(rows.at(-1).issue, "500");
});

test("a detail row is compacted", () => {
  const codes = Array.from({ length: 30 }, (_, index) => String(index).padStart(3, "0"));
  const row = compactBacktestSettlement({
    issue: 7,
    hit: "yes",
    cost: "3",
    factor: -1,
    blowStreak: 2.7,
    digits: ["1", 2, 3, 4],
    codes,
    recipeGroupNumber: 0,
    recipeNumber: 4,
  });
  assert.deepEqual(row, {
    issue: "7",
    hit: false,
    cost: 3,
    net: 0,
    step: 0,
    factor: 0,
    ladderFailure: false,
    blowStreak: 2,
    digits: [1, 2, 3],
    codeCount: 30,
    codesPreview: codes.slice(0, 20),
    recipeGroupNumber: null,
    recipeNumber: 4,
    recipeNumbers: [],
    recipeRotationToGroup: null,
    recipeRotationToNumber: null,
  });
});

test("frequency order and CSV", () => {
  const items = [
    { code: "007", draws: 3 },
    { code: "010", draws: 3 },
    { code: "105", draws: 9 },
    { code: "7", draws: 3 },
    { code: "x", draws: -4 },
  ];
  assert.deepEqual(sortNumberFrequencyItems(items).map((item) => item.code), ["105", "007", "7", "010", "x"]);
  assert.equal(items[0].code, "007");
  assert.equal(
    buildNumberFrequencyCsv(items.slice(0, 3), 2),
    '"号码","开出次数"\r\n"=""105""","9"\r\n"=""007""","3"',
  );
  assert.equal(buildNumberFrequencyCsv([{ code: "", draws: 1 }, { code: "1", draws: 2.9 }]), '"号码","开出次数"\r\n"=""1""","2"');
  // Only codes of one to three digits reach a cell: nothing else can pose as a formula.
  const hostile = [{ code: '1"&HYPERLINK("x")&"', draws: 5 }, { code: "=1+1", draws: 4 }, { code: "1234", draws: 3 }, { code: " 07 ", draws: 1 }];
  assert.equal(buildNumberFrequencyCsv(hostile), '"号码","开出次数"\r\n"=""07""","1"');
});

test("frequency codes other than 1-3 digits never reach tiles or CSV cells", () => {
  const items = [
    { code: "=HYPERLINK(\"http://x\")", draws: 50 },
    { code: "+1-2", draws: 40 },
    { code: "<b>9</b>", draws: 30 },
    { code: "1234", draws: 20 },
    { code: "-1", draws: 10 },
    { code: 7, draws: 2 },
    { code: " 042 ", draws: "3" },
    { code: null, draws: 9 },
  ];
  assert.deepEqual(normalizeFrequencyItems(items), [
    { code: "042", draws: 3 },
    { code: "7", draws: 2 },
  ]);
  const csv = buildNumberFrequencyCsv(items);
  assert.equal(csv, '"号码","开出次数"\r\n"=""042""","3"\r\n"=""7""","2"');
  assert.doesNotMatch(csv, /HYPERLINK|\+1|<b>|1234/);
});

test("wait estimate", () => {
  const cases = [
    [[10000, 500], { lowSeconds: 3, expectedSeconds: 5, highSeconds: 8 }],
    [[100000, 1000], { lowSeconds: 63, expectedSeconds: 91, highSeconds: 137 }],
    [["x", undefined], { lowSeconds: 2, expectedSeconds: 2, highSeconds: 4 }],
    [[1e9, 1e9], { lowSeconds: 63, expectedSeconds: 91, highSeconds: 137 }],
  ];
  for (const [args, expected] of cases) assert.deepEqual(estimateBacktestWaitSeconds(...args), expected, String(args));
});

test("score at the grade edges and with bad inputs", () => {
  const cases = [
    // rounds, totalStaked, net, maxDrawdown, maxConsecutiveLosses -> overall, grade
    [{ rounds: 999, totalStaked: 1000, net: 200, maxDrawdown: 0, maxConsecutiveLosses: 0 }, 92, "稳健优秀", [12, 30, 25, 25]],
    [{ rounds: 99999, totalStaked: 100, net: 10, maxDrawdown: 0, maxConsecutiveLosses: 0 }, 85, "稳健优秀", [20, 15, 25, 25]],
    [{ rounds: 99999, totalStaked: 100, net: 3, maxDrawdown: 0, maxConsecutiveLosses: 0 }, 75, "表现良好", [20, 4.5, 25, 25]],
    [{ rounds: 99999, totalStaked: 100, net: 0, maxDrawdown: 40, maxConsecutiveLosses: 0 }, 50, "风险较高", [20, 0, 5, 25]],
    [{ rounds: 99999, totalStaked: 100, net: -50, maxDrawdown: 20, maxConsecutiveLosses: 0 }, 60, "一般", [20, 0, 15, 25]],
    [{ rounds: 100, totalStaked: 100, net: -5, maxDrawdown: -3, maxConsecutiveLosses: 20 }, 33, "风险较高", [8, 0, 25, 0]],
    [{ rounds: 99999, totalStaked: 100, net: NaN, maxDrawdown: Infinity, maxConsecutiveLosses: -7 }, 70, "表现良好", [20, 0, 25, 25]],
  ];
  for (const [summary, overall, grade, parts] of cases) {
    const score = calculateBacktestScore(summary);
    assert.equal(score.overall, overall, JSON.stringify(summary));
    assert.equal(score.grade, grade);
    assert.deepEqual(Object.values(score.breakdown), parts);
  }
  for (const empty of [{ rounds: 0 }, { rounds: 5, totalStaked: -1 }, { rounds: NaN, totalStaked: 9 }, null]) {
    const score = calculateBacktestScore(empty);
    assert.equal(score.grade, "暂无评分");
    assert.equal(score.overall, 0);
    assert.equal(scorePresentation(score).tone, "neutral");
  }
});

test("score presentation bands", () => {
  const cases = [
    [{ overall: 70, grade: "表现良好" }, "high", "表现良好 · 优秀状态", "方案评分 70 分，高分，表现良好"],
    [{ overall: 69.6, grade: "" }, "high", "表现良好 · 优秀状态", "方案评分 70 分，高分，表现良好"],
    [{ overall: 55, grade: "一般" }, "mid", "一般 · 中性状态", "方案评分 55 分，中分，一般"],
    [{ overall: 54.4 }, "low", "风险较高 · 风险状态", "方案评分 54 分，低分，风险较高"],
    [{ overall: 250, grade: "稳健优秀" }, "high", "稳健优秀 · 优秀状态", "方案评分 100 分，高分，稳健优秀"],
  ];
  for (const [score, tone, label, ariaLabel] of cases) {
    const view = scorePresentation(score);
    assert.deepEqual([view.tone, view.label, view.ariaLabel, view.className], [tone, label, ariaLabel, `score-${tone}`]);
  }
});

test("strategy choice and run button", () => {
  const paused = [{ id: 1, enabled: false }, { id: 2, enabled: false }];
  const cases = [
    [[null, ...paused], "9", 1],
    [[...paused, { id: 3 }], "9", 3],
    [[...paused, { id: 3 }], 2, 2],
    [paused, undefined, 1],
  ];
  for (const [strategies, preferred, id] of cases) assert.equal(chooseBacktestStrategy(strategies, preferred).id, id);
  assert.equal(chooseBacktestStrategy([], "1"), null);
  assert.deepEqual(backtestRunState(true), { disabled: true, label: "回测计算中…", ariaBusy: "true" });
  assert.deepEqual(backtestRunState(false), { disabled: false, label: "运行回测", ariaBusy: "false" });
});
