import test from "node:test";
import assert from "node:assert/strict";
import {
  RECIPE_FIELD_DEFINITIONS,
  parseRecipeText,
  generateRecipeCandidates,
  cachedRecipeCandidates,
  binaryRecipeLadder,
  buildRecipeGroups,
  normalizeRecipeRotationStrategy,
} from "../../../src/shared/recipe.js";

import { RECIPE_FIELD_INDEX as FIELD_INDEX, recipeFields, recipeText } from "../../fixtures/recipe-text.js";

function countMessage(prefix, count, fieldNumber, label) {
  return `${prefix}应有 77 段，实际 ${count} 段；先检查第 ${fieldNumber} 段「${label}」附近是否多了或少了英文逗号`;
}

const fieldsText = (fields) => fields.join(",");

test("parsing: field count, byte-order mark, trailing comma and which error wins", () => {
  const cases = [
    { name: "trailing comma and line break", text: `${recipeText()}\r\n`, fields: 77 },
    { name: "byte-order mark", text: `\uFEFF${recipeText({ sumLower: "5" })}`, fields: 77 },
    { name: "no trailing comma, last field set", text: fieldsText(recipeFields({ select6: "假" })), fields: 77 },
    { name: "76 fields", text: fieldsText(Array(76).fill("")) + ",", error: countMessage("配方", 76, 77, "选6") },
    { name: "78 non-empty fields", text: fieldsText(Array(78).fill("假")), error: countMessage("配方", 78, 77, "选6") },
    { name: "empty text", text: "", error: countMessage("配方", 0, 1, "无标题排合1") },
    { name: "missing text", text: undefined, error: countMessage("配方", 0, 1, "无标题排合1") },
    {
      name: "caller's name leads the count message",
      text: fieldsText(Array(10).fill("假")),
      options: { name: " 测试 " },
      error: countMessage("测试", 10, 11, "排合22"),
    },
    { name: "caller's number without a name", text: "假,假", options: { number: 7 }, error: /^配方7应有 77 段，实际 2 段/ },
    {
      name: "bad switch",
      text: recipeText({ opposite1: " 是 " }),
      error: "配方第 45/77 段「排对1」应为真或假，实际为「是」",
    },
    {
      name: "bad switch wins over a wrong count",
      text: fieldsText(recipeFields({ take21: "1" }).slice(0, 40)),
      error: "配方第 16/77 段「取有21」应为真或假，实际为「1」",
    },
    {
      name: "the first bad switch wins",
      text: recipeText({ repeat4: "x", sumCheck11: "yes" }),
      error: "配方第 7/77 段「排合11」应为真或假，实际为「yes」",
    },
    {
      name: "long bad value is cut at 30 characters",
      text: recipeText({ select1: "假".repeat(40) }),
      error: `配方第 72/77 段「选1」应为真或假，实际为「${"假".repeat(30)}」`,
    },
    {
      name: "source list item that is not three digits",
      text: recipeText({ sourceList: "123 12" }),
      error: "配方第 56/77 段「筛选源码/清单池」第 2 项不是三位数字：12",
    },
    {
      name: "bad switch wins over a bad source list",
      text: recipeText({ sourceList: "1", neighbor4: "对" }),
      error: /^配方第 55\/77 段「排连4」/,
    },
  ];
  for (const item of cases) {
    const run = () => parseRecipeText(item.text, item.options);
    if (item.error) {
      assert.throws(run, { message: item.error }, item.name);
    } else {
      assert.equal(run().fields.length, item.fields, item.name);
    }
  }
});

test("parsing: the record keeps texts as written and reads numbers by the recipe's rules", () => {
  const record = parseRecipeText(
    `\uFEFF${recipeText({
      position1: " 5 ",
      award12: " 7",
      delaySeconds: "+12s",
      sumLower: " 8\u00009",
      sumUpper: "abc",
      sourceList: " 123\t045  123 ",
      recipeNumber1: "12.8",
      opposite1: " 真 ",
    })}  \n`,
    { parsedAt: "2026-01-01T00:00:00.000Z" },
  );
  assert.equal(record.number, 12);
  assert.equal(record.name, "配方12");
  assert.equal(record.raw.startsWith("\uFEFF"), false);
  assert.equal(record.raw.endsWith(","), true);
  assert.deepEqual(record.positionExclusions, ["5", "", ""]);
  assert.equal(record.fields[FIELD_INDEX.award12], " 7");
  assert.deepEqual(record.awardTexts[3], { positions: [0, 1], text: " 7" });
  assert.equal(record.delaySeconds, 12);
  assert.deepEqual(record.sumRange, { lowerText: " 8\u00009", upperText: "abc", lower: 8, upper: 0 });
  assert.deepEqual(record.sourceCodes, ["123", "045"]);
  assert.equal(record.sourceCount, 2);
  assert.equal(record.booleans.opposite1, true);
  assert.equal(record.booleans.select6, false);
  assert.deepEqual(record.warnings, []);
  assert.equal(record.specVersion, 1);
  assert.equal(record.parsedAt, "2026-01-01T00:00:00.000Z");
  assert.deepEqual(
    record.pairSumRanges.map((range) => range.pair),
    ["23", "12", "13"],
  );
});

test("parsing: number, name and warnings", () => {
  const cases = [
    { values: { recipeNumber1: "abc" }, number: 0, name: "配方" },
    { values: { recipeNumber1: "4" }, options: { number: 9 }, number: 9, name: "配方9" },
    { values: {}, options: { number: 250000, name: "  大号 " }, number: 100000, name: "大号" },
    { values: { recipeNumber1: "-3" }, number: 0, name: "配方" },
    { values: { delaySeconds: "-5" }, number: 0, name: "配方", delay: 0 },
  ];
  for (const item of cases) {
    const record = parseRecipeText(recipeText(item.values), item.options);
    assert.equal(record.number, item.number);
    assert.equal(record.name, item.name);
    if (item.delay !== undefined) assert.equal(record.delaySeconds, item.delay);
  }
  const warned = parseRecipeText(
    recipeText({
      repeatMaster: "真",
      neighborMaster: "真",
      select3: "真",
      sumToggle8: "真",
      sumToggle1: "真",
      takePosition: " ",
    }),
  );
  assert.deepEqual(warned.warnings, [
    "「取除定位」原版语义未量到；已保留原值，当前不参与筛选",
    "顶排无标题排合开关语义未量到；已保留原值，当前不参与筛选",
    "「选1~6」语义未量到；已保留原值，当前不参与筛选",
    "排对/排重/排连总开关与子项的组合语义未量到；当前按已恢复子项合同筛选",
  ]);
});

const candidateCases = [
  { name: "all fields empty", values: {}, count: 1000 },
  { name: "all switches false", values: Object.fromEntries(RECIPE_FIELD_DEFINITIONS.filter((f) => f.type === "boolean").map((f) => [f.key, "假"])), count: 1000 },
  { name: "discrete sum 27", values: {}, options: { discreteValue: 27 }, count: 999, rejected: ["999"] },
  { name: "discrete values as text", values: {}, options: { discreteValues: "0, 27 ," }, count: 998, rejected: ["000", "999"], accepted: ["001"] },
  { name: "discrete values as list", values: {}, options: { discreteValues: [1, "2"] }, count: 991, rejected: ["001", "010", "011", "200"] },
  { name: "sum range without upper bound", values: { sumLower: "10" }, count: 0 },
  { name: "sum range bounds", values: { sumLower: "10", sumUpper: "12" }, accepted: ["019", "129", "444"], rejected: ["009", "139"] },
  { name: "position exclusions", values: { position1: " 5 ", position3: "a9" }, count: 810, rejected: ["500", "009"], accepted: ["405"] },
  { name: "pair range 十个", values: { range23Lower: "5", range23Upper: "5" }, count: 60, accepted: ["905", "014"], rejected: ["006", "004"] },
  { name: "pair range needs its lower text", values: { range12Upper: "3" }, count: 1000 },
  { name: "pair range 百个 lower only", values: { range13Lower: "1" }, count: 0 },
  { name: "sum group with two positions", values: { sumExclusion1: "0", sumCheck11: "真", sumCheck12: "真" }, count: 900, rejected: ["190", "007"], accepted: ["120"] },
  { name: "sum group with one position", values: { sumExclusion1: "0", sumCheck11: "真" }, count: 1000 },
  { name: "sum group 3 over all positions", values: { sumExclusion3: "9", sumCheck31: "真", sumCheck32: "真", sumCheck33: "真" }, rejected: ["900", "009", "388"], accepted: ["111", "999"] },
  { name: "mixed code", values: { take21: "真" }, rejected: ["131", "024", "579", "000", "868"], accepted: ["136", "135"] },
  { name: "paired exclusion 百十", values: { paired12First: "1", paired12Second: "2" }, count: 990, rejected: ["120", "129"], accepted: ["210", "102"] },
  { name: "paired exclusion needs both texts", values: { paired23First: "1" }, count: 1000 },
  { name: "pair-sum tails keep a code with a named tail", values: { pairSumText: "0" }, count: 272, accepted: ["550", "190", "019", "000"], rejected: ["123", "111"] },
  { name: "pair-sum tails of blanks keep nothing", values: { pairSumText: " " }, count: 0 },
  { name: "opposites 百十", values: { opposite1: "真" }, count: 900, rejected: ["500", "050", "945"], accepted: ["555"] },
  { name: "opposites 十个", values: { opposite4: "真" }, rejected: ["027", "072"], accepted: ["270"] },
  { name: "repeats 百个", values: { repeat2: "真" }, count: 900, rejected: ["101", "999"], accepted: ["110"] },
  { name: "neighbours 百十 with 0 and 9", values: { neighbor1: "真" }, count: 800, rejected: ["090", "900", "120", "210"], accepted: ["130", "000"] },
  { name: "neighbours 百个 and 十个", values: { neighbor2: "真", neighbor4: "真" }, rejected: ["009", "900", "090", "098"], accepted: ["080", "505"] },
  { name: "all-digits exclusion", values: { allPositions1: "123" }, count: 973, rejected: ["123", "111", "321"], accepted: ["124"] },
  { name: "all-digits exclusion, second text", values: { allPositions2: "9" }, count: 999, rejected: ["999"] },
  { name: "award 百十", values: { award12: "5" }, count: 190, accepted: ["512", "152", "555"], rejected: ["123", "125"] },
  { name: "award 百十个", values: { awardAll: "5" }, count: 271, rejected: ["123"], accepted: ["125"] },
  { name: "award with a fourth position never rejects", values: { awardAllEffective: "5" }, count: 1000 },
  { name: "award text of blanks holds no digit", values: { award23: " " }, count: 0 },
];

test("candidates: each rule at its boundaries", () => {
  for (const item of candidateCases) {
    const codes = generateRecipeCandidates(parseRecipeText(recipeText(item.values)), item.options);
    if (item.count !== undefined) assert.equal(codes.length, item.count, item.name);
    for (const code of item.rejected ?? []) assert.equal(codes.includes(code), false, `${item.name}: ${code} rejected`);
    for (const code of item.accepted ?? []) assert.equal(codes.includes(code), true, `${item.name}: ${code} accepted`);
    assert.deepEqual(codes, [...codes].sort(), `${item.name}: ascending`);
  }
});

test("candidates: a record without 77 fields is refused and a caller's cache is filled once", () => {
  for (const record of [null, {}, { fields: Array(76).fill("") }]) {
    assert.throws(() => generateRecipeCandidates(record), { message: "配方没有完整 77 段，不能生成号码" });
  }
  const record = parseRecipeText(recipeText({ sumLower: "1", sumUpper: "26" }), { number: 3 });
  const cache = new Map();
  const first = cachedRecipeCandidates(record, 14, cache);
  assert.equal(first.length, 1000 - 2 - 75);
  assert.deepEqual([...cache.keys()], ["3:14"]);
  assert.equal(cachedRecipeCandidates(record, 14, cache), first);
  // Editing a record in place must not serve the old codes from the module's own cache.
  record.fields[FIELD_INDEX.sumLower] = "";
  assert.equal(generateRecipeCandidates(record).length, 1000);
});

test("ladder and groups", () => {
  const ladders = [
    { levels: 0, expected: [1] },
    { levels: "", expected: [1] },
    { levels: "3", expected: [1, 2, 4] },
    { levels: undefined, expected: [1, 2, 4, 8, 16, 32, 64, 128, 256] },
  ];
  for (const item of ladders) assert.deepEqual(binaryRecipeLadder(item.levels), item.expected, String(item.levels));
  const long = binaryRecipeLadder(25);
  assert.equal(long.length, 20);
  assert.equal(long.at(-1), 524288);

  const numbers = Array.from({ length: 14 }, (_, index) => index + 1);
  const groups = [
    { args: [numbers, 6], expected: [[1, 2, 3, 4, 5, 6], [7, 8, 9, 10, 11, 12], [13, 14]] },
    { args: [numbers, 6, 2], expected: [[1, 2, 3, 4, 5, 6], [7, 8, 9, 10, 11, 12]] },
    { args: [[3, "1", 3, "x", 2], "2"], expected: [[3, 1], [2]] },
    { args: [[1, 2, 3], 0, 99], expected: [[1], [2], [3]] },
    { args: [null, 6], expected: [] },
  ];
  for (const item of groups) assert.deepEqual(buildRecipeGroups(...item.args), item.expected);
});

function recipeList(count) {
  return Array.from({ length: count }, (_, index) => parseRecipeText(recipeText(), { number: index + 1 }));
}

test("strategy normalisation: refusals", () => {
  const cases = [
    { name: "no recipes", strategy: { recipes: [] }, error: "组码轮换至少需要 1 份配方" },
    { name: "missing recipes", strategy: {}, error: "组码轮换至少需要 1 份配方" },
    { name: "repeated number", strategy: { recipes: [...recipeList(2), ...recipeList(1)] }, error: "配方编号重复，请先修正编号" },
    {
      name: "recipe left out of the groups",
      strategy: { recipes: recipeList(14), rotation: { groupSize: 6, groupCount: 2 } },
      error: "配方13没有分到任何轮换组",
    },
    {
      name: "stored groups miss a recipe",
      strategy: { recipes: recipeList(3), rotation: { groups: [[1, 2], []] } },
      error: "配方3没有分到任何轮换组",
    },
    { name: "incomplete recipe by number", strategy: { recipes: [{ number: 4, fields: ["真"] }] }, error: "配方4不完整：需要 77 段" },
    { name: "incomplete recipe by place", strategy: { recipes: [recipeList(1)[0], { name: "x" }] }, error: "配方2不完整：需要 77 段" },
    { name: "stored text with a bad switch", strategy: { recipes: [{ raw: recipeText({ repeat1: "?" }) }] }, error: /^配方第 49\/77 段/ },
  ];
  for (const item of cases) assert.throws(() => normalizeRecipeRotationStrategy(item.strategy), { message: item.error }, item.name);
});

test("strategy normalisation: defaults, stored recipes and stored groups", () => {
  const complete = recipeList(1)[0];
  const stored = { number: 8, name: "旧配方", fields: recipeFields({ select6: "" }), note: "kept" };
  const strategy = normalizeRecipeRotationStrategy({
    id: " r1 ",
    name: "",
    enabled: "true",
    executionMode: "live",
    play: "one",
    recipes: [complete, stored],
    rotation: { groupSize: "40", withinGroupMode: "other" },
    recipeLadderLevels: 3,
    baseStake: 0.01,
    onLadderEnd: "reset",
    extra: 1,
  });
  assert.equal(strategy.recipes[0], complete);
  assert.equal(strategy.recipes[1].note, "kept");
  assert.equal(strategy.recipes[1].number, 8);
  assert.equal(strategy.recipes[1].name, "旧配方");
  assert.equal(strategy.recipes[1].fields.length, 77);
  assert.deepEqual(
    { ...strategy, recipes: undefined },
    {
      id: "r1",
      name: "组码轮换",
      type: "recipe-rotation",
      enabled: false,
      executionMode: "inherit",
      play: "three",
      position: 0,
      pair: "front",
      recipes: undefined,
      rotation: { groupSize: 30, groupCount: 1, groups: [[1, 8]], withinGroupMode: "sequence" },
      recipeLadderLevels: 3,
      recipeMissesPerLevel: 1,
      recipeSpecVersion: 1,
      ladder: [1, 2, 4],
      baseStake: 0.1,
      maxRounds: 0,
      onLadderEnd: "reset",
      commandTemplate: "{codes}各{stake}",
      extra: 1,
    },
  );
  const names = [[undefined, "组码轮换"], ["", "组码轮换"], [" 轮换甲 ", "轮换甲"], ["  ", ""]];
  for (const [name, expected] of names) {
    assert.equal(normalizeRecipeRotationStrategy({ name, recipes: [complete] }).name, expected, JSON.stringify(name));
  }
  const withGroups = normalizeRecipeRotationStrategy({
    recipes: recipeList(3),
    rotation: { groups: [["3", "x"], [], [1, 2]], withinGroupMode: "union" },
    ladder: [1, "3", 0],
  });
  assert.deepEqual(withGroups.rotation.groups, [[3], [1, 2]]);
  assert.equal(withGroups.rotation.withinGroupMode, "union");
  assert.deepEqual(withGroups.ladder, [1, 3]);
});
