import test from "node:test";
import assert from "node:assert/strict";
import {
  RULE_ORDER,
  buildSelectorConfig,
  generateSelectorCandidates,
  parseThreeDigitLines,
  projectSelectorCandidates,
} from "../../src/shared/backtest-selector.js";
import { ALL_FAMILIES_INPUT } from "../fixtures/backtest/selector-all-families.js";

const count = (input) => generateSelectorCandidates(input).length;
const sumOf = (code) => [...code].reduce((total, digit) => total + Number(digit), 0);

test("rule families are listed in their fixed order", () => {
  assert.equal(RULE_ORDER.length, 17);
  assert.deepEqual(
    RULE_ORDER.map((rule) => rule.key),
    Object.keys(buildSelectorConfig({})),
  );
});

test("candidate counts of single rules", () => {
  const cases = [
    ["empty input", {}, 1000],
    ["百 excludes 123", { positions: [{ exclude: "123" }] }, 700],
    ["take of every digit limits nothing", { positions: [{ take: "0123456789" }] }, 1000],
    ["pair take", { double: { pair: "take" } }, 280],
    ["triple take", { double: { triple: "take" } }, 10],
    ["pair exclude", { double: { pair: "exclude" } }, 720],
    ["two brothers", { brothers: { two: "take" } }, 480],
    ["three brothers", { brothers: { three: "take" } }, 60],
    ["logarithm without pairs", { logarithm: { mode: "take" } }, 270],
    ["logarithm 05", { logarithm: { mode: "take", pairs: "05" } }, 54],
    ["value range 10-17", { valueRange: { min: "10", max: 17 } }, 560],
    ["sum tails off without a mode", { sum: { tails: "1" } }, 1000],
    ["sum tail 0", { sum: { mode: "take", tails: "0" } }, 100],
    ["three-sum tail 0 excluded", { threeSum: { mode: "exclude", tails: "0" } }, 900],
    ["fixed three full-width tail", { fixedThree: { mode: "take", tails: "０" } }, 100],
    ["lines 7* and 12", { lines: "7*\n12" }, 110],
    ["exclude patterns", { exclude: "1**，*2*" }, 810],
    ["compound", { compound: { source: "百012，十34，个56" } }, 12],
    ["odd at 百 only", { oddEven: { odd: "take", positions: ["百位"] } }, 500],
    ["big everywhere", { bigSmall: { big: "take" } }, 125],
    ["specific list beats shared list", { bigSmall: { small: "take", positions: "百", smallPositions: "十 个" } }, 250],
    ["two-sum tail 0", { twoSum: { mode: "take", tails: "0" } }, 272],
    ["position sum 百十 tail 0", { positionSum: { mode: "take", tails: "0", pairs: "12" } }, 100],
    ["position sum pair naming no ordered pair never matches", { positionSum: { mode: "take", tails: "0", pairs: "21" } }, 0],
    ["sum group of 百十 tail 0", { sumGroups: [{ mode: "take", positions: "百 十", tails: "0" }] }, 100],
  ];
  for (const [name, input, expected] of cases) assert.equal(count(input), expected, name);
});

test("results are ascending, distinct and honour the value range", () => {
  const codes = generateSelectorCandidates({ valueRange: { min: 26 } });
  assert.deepEqual(codes, ["899", "989", "998", "999"]);
  assert.ok(generateSelectorCandidates({ valueRange: { max: "0" } }).every((code) => sumOf(code) === 0));
});

test("all seventeen families combine by intersection", () => {
  const codes = generateSelectorCandidates(ALL_FAMILIES_INPUT);
  assert.ok(codes.length > 0 && codes.length < 1000);
  for (const code of codes) {
    const [a, b, c] = [...code].map(Number);
    assert.notEqual(a, 9);
    assert.notEqual(b, 9);
    assert.ok(a + b + c >= 3 && a + b + c <= 24);
    assert.ok(code[0] === "1" || code[1] === "2" || code[2] === "3");
    assert.ok(!(a === b && b === c));
    assert.notEqual(sumOf(code) % 10, 9);
    assert.ok(![7, 8].includes(sumOf(code) % 10));
    assert.ok(![a + b, b + c].some((value) => value % 10 === 8));
    assert.ok(!(code.includes("1") && code.includes("6")));
    assert.ok(![a, b, c].every((digit) => digit % 2 === 0));
  }
});

test("permutation start sets", () => {
  const cases = [
    [{ input: "123" }, ["123", "132", "213", "231", "312", "321"]],
    [{ input: "112" }, ["112", "121", "211"]],
    [{ input: "1 2", wildcardPositions: [0, "百位"] }, [..."0123456789"].flatMap((d) => [`${d}12`, `${d}21`]).sort()],
    [{ input: "12", wildcardPositions: ["个"], exclude: ["21*", "1*0"] }, ["121", "122", "123", "124", "125", "126", "127", "128", "129"]],
  ];
  for (const [permutation, expected] of cases) {
    assert.deepEqual(generateSelectorCandidates({ permutation }), expected, permutation.input);
  }
  assert.deepEqual(generateSelectorCandidates({ permutation: { input: "123" }, double: { pair: "take" } }), []);
});

test("projection onto a pair", () => {
  assert.equal(projectSelectorCandidates(generateSelectorCandidates({}), { play: "two", pair: "cross" }).length, 100);
  assert.deepEqual(projectSelectorCandidates(["123", "223"], { play: "two", pair: "back" }), ["23"]);
  assert.deepEqual(projectSelectorCandidates(["123", "045"], { play: "two", pair: "nowhere" }), ["04", "12"]);
  assert.deepEqual(projectSelectorCandidates(["321", "123", "321"], { play: "three" }), ["321", "123"]);
  assert.throws(() => projectSelectorCandidates(["12"], {}), { message: "筛选候选号码必须是 3 位数字" });
});

test("line and compound readers", () => {
  assert.deepEqual(parseThreeDigitLines("7*"), [{ pattern: "7**" }]);
  assert.deepEqual(parseThreeDigitLines([{ pattern: "12" }, "", "3×4"]), [{ pattern: "12*" }, { pattern: "3*4" }]);
  assert.deepEqual(buildSelectorConfig({ compound: "百012，十34，个56" }).compound, {
    positionDigits: ["012", "34", "56"],
    source: "百012十34个56",
  });
  assert.deepEqual(buildSelectorConfig({ logarithm: { pairs: "0516" } }).logarithm.pairs, ["05", "16"]);
  assert.deepEqual(buildSelectorConfig({ permutation: { wildcardPositions: ["个", 0, "0"] } }).permutation.wildcardPositions, [0, 2]);
});

test("invalid input is refused with its message", () => {
  const cases = [
    [{ valueRange: { min: 10, max: 5 } }, "值范围最小和值不能大于最大和值，且二者必须位于 0-27"],
    [{ valueRange: { min: "28" } }, "值范围起始和值必须是 0-27 的整数和值"],
    [{ valueRange: { max: "1.5" } }, "值范围结束和值必须是 0-27 的整数和值"],
    [{ permutation: { input: "12" } }, "全转号码有 2 位，但非乘号位置有 3 个；请填写相同位数"],
    [{ permutation: { input: "1a" } }, "全转号码仅允许数字"],
    [{ permutation: { wildcardPositions: ["千"] } }, "乘号位置只支持百、十、个"],
    [{ permutation: { exclude: "12" } }, "全转排除号码必须是 3 位数字或乘号，实际为「12」"],
    [{ sumGroups: [{ positions: ["百"], tails: "3" }] }, "排合1填写尾数时至少选择两个位置"],
    [{ sumGroups: [{}, { positions: "百 千" }] }, "排合2位置只支持百、十、个，实际为「千」"],
    [{ sumGroups: [{}, {}, {}, {}] }, "排合最多只能填写 3 组"],
    [{ lines: "7" }, "三行号码每行必须是 3 位；第 1 行只有 1 位"],
    [{ lines: "1,2,3,4".replace(/\d/g, "1*") }, "三行号码最多只能填写 3 行"],
    [{ lines: ["12", "1234"] }, "三行号码第 2 行仅允许数字和乘号，且最多 3 位"],
    [{ compound: "百01十2" }, "三字定复式缺少个位；未识别的复式位置或位组不完整"],
    [{ compound: "百1十2百3个4" }, "三字定复式重复填写了百位"],
    [{ compound: "百1十2个3千4" }, "三字定复式存在未识别的复式位置：千4"],
    [{ logarithm: { pairs: "07" } }, "对数号码必须是相差 5 的两位组合，例如 05、16；实际为「07」"],
    [{ logarithm: { pairs: "051" } }, "对数号码必须每两位组成一对，例如 05 或 0516"],
    [{ positions: [{ take: "1a" }] }, "百位取码仅允许数字"],
    [{ sum: { tails: "1*" } }, "合分尾数仅允许数字"],
    [{ exclude: "1234" }, "排除号码必须是 3 位数字或乘号，实际为「1234」"],
    [{ positionSum: { pairs: "百千" } }, "定位合分只支持百、十、个的位置组合，实际为「百千」"],
    [{ positionSum: { pairs: "14" } }, "定位合分只支持百十个位置，实际为「14」"],
    [{ oddEven: { oddPositions: "千位" } }, "单位置只支持百、十、个，实际为「千」"],
  ];
  for (const [input, message] of cases) {
    assert.throws(() => generateSelectorCandidates(input), { message }, message);
  }
});
