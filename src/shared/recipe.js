// Recipes: a recipe is one line of 77 comma-separated fields (switches
// written 真/假 and short digit texts) that filters the 1,000 three-digit
// codes. A recipe-rotation strategy bets, every round, what the current recipe
// (or the current group of recipes) accepts, and moves on after every
// settlement. Everything here is pure; the only state is a bounded cache of
// what each recipe accepts, keyed by the recipe's field texts.

import { sameIssue } from "./issue.js";
import { normalizeLadder, toFiniteNumber } from "./math.js";

export const RECIPE_FIELD_COUNT = 77;
export const RECIPE_SPEC_VERSION = 1;

const FIELD_ROWS = [
  ["sumToggle1", "无标题排合1", "boolean"],
  ["sumToggle2", "无标题排合2", "boolean"],
  ["sumToggle3", "无标题排合3", "boolean"],
  ["sumToggle4", "无标题排合4", "boolean"],
  ["sumToggle5", "无标题排合5", "boolean"],
  ["sumToggle6", "无标题排合6", "boolean"],
  ["sumCheck11", "排合11", "boolean"],
  ["sumCheck12", "排合12", "boolean"],
  ["sumCheck13", "排合13", "boolean"],
  ["sumCheck21", "排合21", "boolean"],
  ["sumCheck22", "排合22", "boolean"],
  ["sumCheck23", "排合23", "boolean"],
  ["sumCheck31", "排合31", "boolean"],
  ["sumCheck32", "排合32", "boolean"],
  ["sumCheck33", "排合33", "boolean"],
  ["take21", "取有21", "boolean"],
  ["autoFilter", "筛选", "boolean"],
  ["autoGenerate", "生成", "boolean"],
  ["position1", "第一位排除数字", "text"],
  ["position2", "第二位排除数字", "text"],
  ["position3", "第三位排除数字", "text"],
  ["takePosition", "取除定位", "text"],
  ["award12", "千百下奖", "text"],
  ["award13", "千十下奖", "text"],
  ["award23", "中肚下奖", "text"],
  ["sumExclusion1", "排合1文本", "text"],
  ["sumExclusion2", "排合2文本", "text"],
  ["sumExclusion3", "排合3文本", "text"],
  ["pairSumText", "取二合数", "text"],
  ["allPositions1", "不全下", "text"],
  ["allPositions1Duplicate", "不全下1（首次写入）", "text"],
  ["allPositions2", "不全下1（后写覆盖）", "text"],
  ["awardAll", "有字下奖", "text"],
  ["awardAllDuplicate", "有字下奖1（首次写入）", "text"],
  ["awardAllEffective", "有字下奖1（后写覆盖）", "text"],
  ["delaySeconds", "延时下奖", "text"],
  ["autoFillValue", "自动填值", "text"],
  ["paired12First", "头百头位_不全下", "text"],
  ["paired12Second", "头百百位_不全下", "text"],
  ["paired23First", "百_不全下", "text"],
  ["paired23Second", "十_不全下", "text"],
  ["paired13First", "头十头位_不全下", "text"],
  ["paired13Second", "头十十位_不全下", "text"],
  ["oppositeMaster", "排对开关", "boolean"],
  ["opposite1", "排对1", "boolean"],
  ["opposite2", "排对2", "boolean"],
  ["opposite4", "排对4", "boolean"],
  ["repeatMaster", "排重开关", "boolean"],
  ["repeat1", "定位排重1", "boolean"],
  ["repeat2", "定位排重2", "boolean"],
  ["repeat4", "定位排重4", "boolean"],
  ["neighborMaster", "排连开关", "boolean"],
  ["neighbor1", "排连1", "boolean"],
  ["neighbor2", "排连2", "boolean"],
  ["neighbor4", "排连4", "boolean"],
  ["sourceList", "筛选源码/清单池", "text"],
  ["unused56", "原版跳号段56", "text"],
  ["recipeNumber1", "配方编号1", "text"],
  ["recipeNumber2", "配方编号2", "text"],
  ["sumToggle7", "无标题排合7", "boolean"],
  ["sumToggle8", "无标题排合8", "boolean"],
  ["sumToggle9", "无标题排合9", "boolean"],
  ["autoFill", "自动填入", "boolean"],
  ["range12Lower", "千百值", "text"],
  ["range12Upper", "千百值1", "text"],
  ["range13Lower", "千十值", "text"],
  ["range13Upper", "千十值1", "text"],
  ["range23Lower", "中肚值", "text"],
  ["range23Upper", "中肚值1", "text"],
  ["sumLower", "排值小", "text"],
  ["sumUpper", "排值大", "text"],
  ["select1", "选1", "boolean"],
  ["select2", "选2", "boolean"],
  ["select3", "选3", "boolean"],
  ["select4", "选4", "boolean"],
  ["select5", "选5", "boolean"],
  ["select6", "选6", "boolean"],
];

export const RECIPE_FIELD_DEFINITIONS = Object.freeze(
  FIELD_ROWS.map(([key, label, type], index) => Object.freeze({ index, key, label, type })),
);

const BOOLEAN_FIELDS = RECIPE_FIELD_DEFINITIONS.filter((field) => field.type === "boolean");
const FIELD = Object.fromEntries(RECIPE_FIELD_DEFINITIONS.map((field) => [field.key, field.index]));

// Where each derived rule reads its fields; the parsed record and the filter
// share these tables so the two can never disagree.
const SUM_GROUP_FIELDS = [
  { text: 25, checks: [6, 7, 8] },
  { text: 26, checks: [9, 10, 11] },
  { text: 27, checks: [12, 13, 14] },
];
const PAIR_RANGE_FIELDS = [
  { pair: "23", label: "十个", lower: 67, upper: 68 },
  { pair: "12", label: "百十", lower: 63, upper: 64 },
  { pair: "13", label: "百个", lower: 65, upper: 66 },
];
const PAIRED_EXCLUSION_FIELDS = [
  { pair: "12", first: 37, second: 38 },
  { pair: "23", first: 39, second: 40 },
  { pair: "13", first: 41, second: 42 },
];
const ALL_POSITIONS_FIELDS = [29, 31];
const AWARD_FIELDS = [
  { positions: [0, 1, 2], field: 32 },
  { positions: [0, 1, 2, 3], field: 34 },
  { positions: [1, 2], field: 24 },
  { positions: [0, 1], field: 22 },
  { positions: [0, 2], field: 23 },
];
const PAIR_INDEXES = { 12: [0, 1], 13: [0, 2], 23: [1, 2] };
const SWITCH_RULES = [
  { field: FIELD.opposite1, pair: "12", test: (x, y) => Math.abs(x - y) === 5 },
  { field: FIELD.opposite2, pair: "13", test: (x, y) => Math.abs(x - y) === 5 },
  { field: FIELD.opposite4, pair: "23", test: (x, y) => Math.abs(x - y) === 5 },
  { field: FIELD.repeat1, pair: "12", test: (x, y) => x === y },
  { field: FIELD.repeat2, pair: "13", test: (x, y) => x === y },
  { field: FIELD.repeat4, pair: "23", test: (x, y) => x === y },
  { field: FIELD.neighbor1, pair: "12", test: areNeighbours },
  { field: FIELD.neighbor2, pair: "13", test: areNeighbours },
  { field: FIELD.neighbor4, pair: "23", test: areNeighbours },
];

const WARNING_RULES = [
  {
    text: "「取除定位」原版语义未量到；已保留原值，当前不参与筛选",
    applies: (fields) => fields[FIELD.takePosition] !== "",
  },
  {
    text: "顶排无标题排合开关语义未量到；已保留原值，当前不参与筛选",
    applies: (fields, booleans) =>
      ["sumToggle1", "sumToggle2", "sumToggle3", "sumToggle4", "sumToggle5", "sumToggle6", "sumToggle7", "sumToggle8", "sumToggle9"].some((key) => booleans[key]),
  },
  {
    text: "「选1~6」语义未量到；已保留原值，当前不参与筛选",
    applies: (fields, booleans) => ["select1", "select2", "select3", "select4", "select5", "select6"].some((key) => booleans[key]),
  },
  {
    text: "排对/排重/排连总开关与子项的组合语义未量到；当前按已恢复子项合同筛选",
    applies: (fields, booleans) => booleans.oppositeMaster || booleans.repeatMaster || booleans.neighborMaster,
  },
];

const RECIPE_COUNT_LIMIT = 100000;
const DEFAULT_GROUP_SIZE = 6;
const MAX_GROUP_SETTING = 30;
const DEFAULT_LADDER_LEVELS = 9;
const MAX_LADDER_LEVELS = 20;
const DEFAULT_COMMAND_TEMPLATE = "{codes}各{stake}";

// Every code "000".."999" with its digits and digit sum, built once.
const ALL_CODES = Array.from({ length: 1000 }, (_, value) => {
  const digits = [Math.floor(value / 100), Math.floor(value / 10) % 10, value % 10];
  return { code: String(value).padStart(3, "0"), digits, sum: digits[0] + digits[1] + digits[2] };
});

function areNeighbours(x, y) {
  const gap = Math.abs(x - y);
  return gap === 1 || gap === 9;
}

function readInteger(value, fallback, min, max) {
  return Math.min(max, Math.max(min, Math.floor(toFiniteNumber(value, fallback))));
}

function textOf(value) {
  return value == null ? "" : String(value);
}

// The recipe's own integer reader: text up to the first NUL, trimmed, an
// optional sign and the leading decimal digits; no digits read as 0.
function readRecipeInteger(text) {
  const match = /^[+-]?[0-9]+/.exec(textOf(text).split("\u0000")[0].trim());
  return match ? Number.parseInt(match[0], 10) + 0 : 0;
}

// digitFlags("a5 1")[d] is true when the character d occurs anywhere in the text.
function digitFlags(text) {
  const value = textOf(text);
  return Array.from({ length: 10 }, (_, digit) => value.includes(String(digit)));
}

function firstCharacters(text, count) {
  return Array.from(textOf(text)).slice(0, count).join("");
}

function stripRecipeText(text) {
  const value = textOf(text);
  return (value.startsWith("\uFEFF") ? value.slice(1) : value).trimEnd();
}

function splitRecipeFields(raw) {
  const pieces = raw.split(",");
  if (pieces[pieces.length - 1] === "") pieces.pop();
  return pieces;
}

function readBooleanFields(pieces) {
  const booleans = {};
  for (const field of BOOLEAN_FIELDS) {
    if (field.index >= pieces.length) break;
    const value = pieces[field.index].trim();
    if (value !== "真" && value !== "假" && value !== "") {
      throw new Error(
        `配方第 ${field.index + 1}/${RECIPE_FIELD_COUNT} 段「${field.label}」应为真或假，实际为「${firstCharacters(value, 30)}」`,
      );
    }
    booleans[field.key] = value === "真";
  }
  return booleans;
}

function readSourceCodes(text) {
  const pieces = text.split(/\s+/).filter((piece) => piece !== "");
  pieces.forEach((piece, position) => {
    if (!/^[0-9]{3}$/.test(piece)) {
      throw new Error(
        `配方第 56/${RECIPE_FIELD_COUNT} 段「筛选源码/清单池」第 ${position + 1} 项不是三位数字：${firstCharacters(piece, 30)}`,
      );
    }
  });
  return [...new Set(pieces)];
}

function isGiven(value) {
  return value !== undefined && value !== null && value !== "";
}

function recipeNumberOf(callerNumber, numberField) {
  const fromCaller = isGiven(callerNumber) ? toFiniteNumber(callerNumber, Number.NaN) : Number.NaN;
  const value = Number.isFinite(fromCaller) ? fromCaller : toFiniteNumber(numberField, 0);
  return Math.min(RECIPE_COUNT_LIMIT, Math.max(0, Math.floor(value)));
}

function defaultRecipeName(number) {
  return number ? `配方${number}` : "配方";
}

function parsedAtOf(value) {
  if (value instanceof Date && Number.isFinite(value.getTime())) return value.toISOString();
  return isGiven(value) ? String(value) : new Date().toISOString();
}

function fieldCountMessage(options, count) {
  const name = textOf(options.name).trim();
  const prefix = name || (isGiven(options.number) ? `配方${options.number}` : "配方");
  const k = Math.min(count, RECIPE_FIELD_COUNT - 1);
  return (
    `${prefix}应有 ${RECIPE_FIELD_COUNT} 段，实际 ${count} 段；` +
    `先检查第 ${k + 1} 段「${RECIPE_FIELD_DEFINITIONS[k].label}」附近是否多了或少了英文逗号`
  );
}

// Reads one recipe text into a RecipeRecord; throws with a message that names
// the field at fault. A bad switch is reported before a wrong field count,
// because a stray comma usually shows up first as a switch holding a digit.
export function parseRecipeText(text, options = {}) {
  const opts = options ?? {};
  const raw = stripRecipeText(text);
  const fields = splitRecipeFields(raw);
  if (fields.length !== RECIPE_FIELD_COUNT) {
    readBooleanFields(fields);
    throw new Error(fieldCountMessage(opts, fields.length));
  }
  const booleans = readBooleanFields(fields);
  const sourceCodes = readSourceCodes(fields[FIELD.sourceList]);
  const number = recipeNumberOf(opts.number, fields[FIELD.recipeNumber1]);
  const name = textOf(opts.name).trim() || defaultRecipeName(number);
  return {
    number,
    name,
    raw,
    fields,
    booleans,
    sourceCodes,
    sourceCount: sourceCodes.length,
    delaySeconds: Math.max(0, readRecipeInteger(fields[FIELD.delaySeconds])),
    positionExclusions: [fields[18].trim(), fields[19].trim(), fields[20].trim()],
    sumRange: {
      lowerText: fields[FIELD.sumLower],
      upperText: fields[FIELD.sumUpper],
      lower: readRecipeInteger(fields[FIELD.sumLower]),
      upper: readRecipeInteger(fields[FIELD.sumUpper]),
    },
    sumExclusionGroups: SUM_GROUP_FIELDS.map((group) => ({
      text: fields[group.text],
      checkFields: [...group.checks],
      positions: [0, 1, 2],
    })),
    pairSumText: fields[FIELD.pairSumText],
    pairSumRanges: PAIR_RANGE_FIELDS.map((range) => ({
      pair: range.pair,
      label: range.label,
      lowerText: fields[range.lower],
      upperText: fields[range.upper],
    })),
    pairedPositionExclusions: PAIRED_EXCLUSION_FIELDS.map((rule) => ({
      pair: rule.pair,
      first: fields[rule.first],
      second: fields[rule.second],
    })),
    allPositionsExclusions: ALL_POSITIONS_FIELDS.map((index) => fields[index]),
    awardTexts: AWARD_FIELDS.map((award) => ({ positions: [...award.positions], text: fields[award.field] })),
    warnings: WARNING_RULES.filter((rule) => rule.applies(fields, booleans)).map((rule) => rule.text),
    specVersion: RECIPE_SPEC_VERSION,
    parsedAt: parsedAtOf(opts.parsedAt),
  };
}

// The rejection rules of one recipe as a list of tests over (digits, sum);
// a code is accepted when no test rejects it.
function compileRecipeRules(fields) {
  const text = (index) => textOf(fields[index]);
  const on = (index) => text(index).trim() === "真";
  const rules = [];

  const excluded = [18, 19, 20].map((index) => digitFlags(text(index).trim()));
  rules.push((d) => excluded[0][d[0]] || excluded[1][d[1]] || excluded[2][d[2]]);

  if (text(FIELD.sumLower) !== "") {
    const lower = readRecipeInteger(text(FIELD.sumLower));
    const upper = readRecipeInteger(text(FIELD.sumUpper));
    rules.push((d, sum) => sum < lower || sum > upper);
  }

  for (const range of PAIR_RANGE_FIELDS) {
    if (text(range.lower) === "") continue;
    const [x, y] = PAIR_INDEXES[range.pair];
    const lower = readRecipeInteger(text(range.lower));
    const upper = readRecipeInteger(text(range.upper));
    rules.push((d) => d[x] + d[y] < lower || d[x] + d[y] > upper);
  }

  for (const group of SUM_GROUP_FIELDS) {
    const positions = [0, 1, 2].filter((position) => on(group.checks[position]));
    if (text(group.text) === "" || positions.length < 2) continue;
    const tails = digitFlags(text(group.text));
    rules.push((d) => tails[positions.reduce((total, position) => total + d[position], 0) % 10]);
  }

  if (on(FIELD.take21)) {
    rules.push((d) => {
      const sameSize = d.every((digit) => digit < 5) || d.every((digit) => digit >= 5);
      const sameParity = d.every((digit) => digit % 2 === 1) || d.every((digit) => digit % 2 === 0);
      return sameSize && sameParity;
    });
  }

  for (const rule of PAIRED_EXCLUSION_FIELDS) {
    if (text(rule.first) === "" || text(rule.second) === "") continue;
    const [x, y] = PAIR_INDEXES[rule.pair];
    const first = digitFlags(text(rule.first));
    const second = digitFlags(text(rule.second));
    rules.push((d) => first[d[x]] && second[d[y]]);
  }

  // The pair-sum text names the tails to take: a code stays only when one of
  // its three pair sums ends in a digit of the text.
  if (text(FIELD.pairSumText) !== "") {
    const tails = digitFlags(text(FIELD.pairSumText));
    rules.push((d) => !(tails[(d[0] + d[1]) % 10] || tails[(d[0] + d[2]) % 10] || tails[(d[1] + d[2]) % 10]));
  }

  for (const rule of SWITCH_RULES) {
    if (!on(rule.field)) continue;
    const [x, y] = PAIR_INDEXES[rule.pair];
    rules.push((d) => rule.test(d[x], d[y]));
  }

  for (const index of ALL_POSITIONS_FIELDS) {
    if (text(index) === "") continue;
    const flags = digitFlags(text(index));
    rules.push((d) => flags[d[0]] && flags[d[1]] && flags[d[2]]);
  }

  for (const award of AWARD_FIELDS) {
    if (text(award.field) === "") continue;
    const flags = digitFlags(text(award.field));
    // A position past the third has no digit and counts as holding one.
    rules.push((d) => !award.positions.some((position) => position > 2 || flags[d[position]]));
  }
  return rules;
}

// What each recipe accepts before the previous-sum rule, by its field texts.
// Bounded so a long session that edits many recipes cannot grow it forever;
// a backtest over thirty recipes stays well inside the limit.
const ACCEPTED_CACHE_LIMIT = 256;
const acceptedCache = new Map();

function acceptedCodesOf(fields) {
  const key = JSON.stringify(fields.map(textOf));
  const cached = acceptedCache.get(key);
  if (cached) {
    acceptedCache.delete(key);
    acceptedCache.set(key, cached);
    return cached;
  }
  const rules = compileRecipeRules(fields);
  const accepted = ALL_CODES.filter((entry) => !rules.some((rejects) => rejects(entry.digits, entry.sum)));
  acceptedCache.set(key, accepted);
  if (acceptedCache.size > ACCEPTED_CACHE_LIMIT) acceptedCache.delete(acceptedCache.keys().next().value);
  return accepted;
}

function discreteSumsOf(options) {
  const source = options.discreteValues != null ? options.discreteValues : options.discreteValue;
  const joined = Array.isArray(source) ? source.join(",") : textOf(source);
  // A blank piece ("27, ") names no sum; reading it as 0 would quietly drop
  // every code whose digits add up to 0.
  return new Set(joined.split(",").filter((piece) => piece.trim() !== "").map(readRecipeInteger));
}

// The codes a recipe accepts, ascending; the discrete values are the sums to
// leave out (the previous draw's sum in plan building).
export function generateRecipeCandidates(record, options = {}) {
  const fields = record?.fields;
  if (!Array.isArray(fields) || fields.length !== RECIPE_FIELD_COUNT) {
    throw new Error(`配方没有完整 ${RECIPE_FIELD_COUNT} 段，不能生成号码`);
  }
  const leftOut = discreteSumsOf(options ?? {});
  const codes = [];
  for (const entry of acceptedCodesOf(fields)) {
    if (!leftOut.has(entry.sum)) codes.push(entry.code);
  }
  return codes;
}

// Plan building's cache: one candidate list per recipe number and source sum,
// held in a map the caller owns (a backtest keeps one map for its whole run).
export function cachedRecipeCandidates(record, sourceSum, cache) {
  const key = `${record?.number}:${sourceSum}`;
  const cached = cache?.get(key);
  if (cached) return cached;
  const codes = generateRecipeCandidates(record, { discreteValue: sourceSum });
  cache?.set(key, codes);
  return codes;
}

export function binaryRecipeLadder(levels = DEFAULT_LADDER_LEVELS) {
  const count = readInteger(levels, DEFAULT_LADDER_LEVELS, 1, MAX_LADDER_LEVELS);
  const ladder = [];
  for (let level = 0; level < count; level += 1) ladder.push(2 ** level);
  return ladder;
}

function readNumberList(values) {
  const numbers = [];
  if (!Array.isArray(values)) return numbers;
  for (const value of values) {
    const number = toFiniteNumber(value, Number.NaN);
    if (Number.isFinite(number)) numbers.push(number);
  }
  return numbers;
}

function groupSizeOf(size) {
  return readInteger(size, DEFAULT_GROUP_SIZE, 1, MAX_GROUP_SETTING);
}

function groupCountOf(count, numberCount, size) {
  return readInteger(count, Math.max(1, Math.ceil(numberCount / size)), 1, MAX_GROUP_SETTING);
}

export function buildRecipeGroups(numbers, size, count) {
  const unique = Array.from(new Set(readNumberList(numbers)));
  const groupSize = groupSizeOf(size);
  const groupCount = groupCountOf(count, unique.length, groupSize);
  const groups = [];
  for (let start = 0; start < unique.length && groups.length < groupCount; start += groupSize) {
    groups.push(unique.slice(start, start + groupSize));
  }
  return groups;
}

function isRecord(value) {
  return value !== null && typeof value === "object";
}

// Spelled out rather than looped over key names: this runs for every recipe
// of a strategy on every plan and every settlement of a backtest.
function isCompleteRecord(recipe) {
  return (
    recipe?.specVersion === RECIPE_SPEC_VERSION &&
    Array.isArray(recipe.fields) &&
    recipe.fields.length === RECIPE_FIELD_COUNT &&
    typeof recipe.number === "number" &&
    typeof recipe.name === "string" &&
    isRecord(recipe.booleans) &&
    Array.isArray(recipe.sourceCodes) &&
    typeof recipe.sourceCount === "number" &&
    typeof recipe.delaySeconds === "number" &&
    Array.isArray(recipe.positionExclusions) &&
    isRecord(recipe.sumRange) &&
    Array.isArray(recipe.sumExclusionGroups) &&
    typeof recipe.pairSumText === "string" &&
    Array.isArray(recipe.pairSumRanges) &&
    Array.isArray(recipe.pairedPositionExclusions) &&
    Array.isArray(recipe.allPositionsExclusions) &&
    Array.isArray(recipe.awardTexts) &&
    Array.isArray(recipe.warnings)
  );
}

function normalizeStoredRecipe(recipe, place) {
  if (isCompleteRecord(recipe)) return recipe;
  const number = isGiven(recipe?.number) ? recipe.number : place;
  const hasRaw = typeof recipe?.raw === "string" && recipe.raw !== "";
  const hasFields = Array.isArray(recipe?.fields) && recipe.fields.length === RECIPE_FIELD_COUNT;
  if (!hasRaw && !hasFields) throw new Error(`配方${number}不完整：需要 ${RECIPE_FIELD_COUNT} 段`);
  // Joined fields get one extra comma so an empty last field survives the split.
  const text = hasRaw ? recipe.raw : `${recipe.fields.map(textOf).join(",")},`;
  const parsed = parseRecipeText(text, { number, name: recipe.name, parsedAt: recipe.parsedAt });
  return { ...recipe, ...parsed };
}

function storedGroupsOf(rotation) {
  const groups = rotation?.groups;
  if (!Array.isArray(groups) || groups.length === 0) return null;
  return groups.map(readNumberList).filter((group) => group.length > 0);
}

export function normalizeRecipeRotationStrategy(strategy) {
  const source = strategy ?? {};
  const recipes = (Array.isArray(source.recipes) ? source.recipes : []).map((recipe, index) =>
    normalizeStoredRecipe(recipe, index + 1),
  );
  if (recipes.length === 0) throw new Error("组码轮换至少需要 1 份配方");
  const numbers = recipes.map((recipe) => recipe.number);
  if (new Set(numbers).size !== numbers.length) throw new Error("配方编号重复，请先修正编号");

  const rotation = source.rotation ?? {};
  const groupSize = groupSizeOf(rotation.groupSize);
  const groupCount = groupCountOf(rotation.groupCount, numbers.length, groupSize);
  const groups = storedGroupsOf(rotation) ?? buildRecipeGroups(numbers, groupSize, groupCount);
  const grouped = new Set();
  for (const group of groups) for (const number of group) grouped.add(number);
  const ungrouped = numbers.find((number) => !grouped.has(number));
  if (ungrouped !== undefined) throw new Error(`配方${ungrouped}没有分到任何轮换组`);

  const recipeLadderLevels = readInteger(source.recipeLadderLevels, DEFAULT_LADDER_LEVELS, 1, MAX_LADDER_LEVELS);
  const storedLadder = Array.isArray(source.ladder) && source.ladder.length > 0 ? source.ladder : null;
  // Object.assign rather than a spread: a spread followed by this many keys
  // is many times slower in V8, and this runs on every plan of a backtest.
  return Object.assign({}, source, {
    id: textOf(source.id).trim(),
    name: (textOf(source.name) || "组码轮换").trim(),
    type: "recipe-rotation",
    enabled: source.enabled === true,
    executionMode: source.executionMode === "rehearsal" ? "rehearsal" : "inherit",
    play: "three",
    position: 0,
    pair: "front",
    recipes,
    rotation: {
      groupSize,
      groupCount,
      groups,
      withinGroupMode: rotation.withinGroupMode === "union" ? "union" : "sequence",
    },
    recipeLadderLevels,
    recipeMissesPerLevel: readInteger(source.recipeMissesPerLevel, 1, 1, 100),
    recipeSpecVersion: RECIPE_SPEC_VERSION,
    ladder: normalizeLadder(storedLadder ?? binaryRecipeLadder(recipeLadderLevels)),
    baseStake: Math.max(0.1, toFiniteNumber(source.baseStake, 0.1)),
    maxRounds: readInteger(source.maxRounds, 0, 0, RECIPE_COUNT_LIMIT),
    onLadderEnd: source.onLadderEnd === "reset" ? "reset" : "stop",
    commandTemplate: textOf(source.commandTemplate) || DEFAULT_COMMAND_TEMPLATE,
  });
}

function initialRotationState(groups) {
  return {
    groupIndex: 0,
    recipeIndex: 0,
    roundsInGroup: 0,
    roundsOnRecipe: 0,
    lastSettledIssue: "",
    lastRecipeNumber: null,
    lastGroupNumber: null,
    nextRecipeNumber: groups[0]?.[0] ?? null,
    nextGroupNumber: 1,
  };
}

// The groups of a strategy as stored, without refusing anything, for the
// fresh cursor of a strategy that may not be complete yet.
function lenientGroupsOf(strategy) {
  const stored = storedGroupsOf(strategy?.rotation);
  if (stored) return stored;
  const recipes = Array.isArray(strategy?.recipes) ? strategy.recipes : [];
  const numbers = recipes.map((recipe, index) => (isGiven(recipe?.number) ? recipe.number : index + 1));
  return buildRecipeGroups(numbers, strategy?.rotation?.groupSize, strategy?.rotation?.groupCount);
}

export function createRecipeRotationState(strategy) {
  return initialRotationState(lenientGroupsOf(strategy));
}

function countOf(value) {
  return Math.max(0, Math.floor(toFiniteNumber(value, 0)));
}

function clampIndex(value, length) {
  return Math.min(Math.max(0, length - 1), countOf(value));
}

function rotationContext(strategy, runtime) {
  const normalized = normalizeRecipeRotationStrategy(strategy);
  const groups = normalized.rotation.groups;
  if (groups.length === 0) throw new Error("组码轮换没有可用分组");
  const stored = runtime?.recipeRotation ?? {};
  const initial = initialRotationState(groups);
  const groupIndex = clampIndex(stored.groupIndex, groups.length);
  const state = { ...initial };
  for (const key of ["lastRecipeNumber", "lastGroupNumber", "nextRecipeNumber", "nextGroupNumber"]) {
    if (stored[key] !== undefined) state[key] = stored[key];
  }
  Object.assign(state, {
    groupIndex,
    recipeIndex: clampIndex(stored.recipeIndex, groups[groupIndex].length),
    roundsInGroup: countOf(stored.roundsInGroup),
    roundsOnRecipe: countOf(stored.roundsOnRecipe),
    lastSettledIssue: textOf(stored.lastSettledIssue ?? initial.lastSettledIssue),
  });
  return { strategy: normalized, groups, mode: normalized.rotation.withinGroupMode, state };
}

function stepCursor({ groups, mode }, cursor) {
  const nextGroup = (cursor.groupIndex + 1) % groups.length;
  if (mode === "union") return { groupIndex: nextGroup, recipeIndex: 0, roundsInGroup: 0 };
  const recipeIndex = cursor.recipeIndex + 1;
  if (recipeIndex >= groups[cursor.groupIndex].length) return { groupIndex: nextGroup, recipeIndex: 0, roundsInGroup: 0 };
  return { groupIndex: cursor.groupIndex, recipeIndex, roundsInGroup: cursor.roundsInGroup + 1 };
}

function recipeNumberAt(groups, cursor) {
  const group = groups[cursor.groupIndex] ?? [];
  return group[cursor.recipeIndex] ?? group[0] ?? null;
}

function recipeByNumber(recipes, number, groupIndex) {
  const recipe = recipes.find((item) => item.number === number);
  if (!recipe) {
    throw new Error(`第${groupIndex + 1}组的配方${number}不在这条策略的配方列表中，请在编辑器中重新保存策略以重建分组`);
  }
  return recipe;
}

export function getCurrentRecipeSelection(strategy, runtime) {
  const context = rotationContext(strategy, runtime);
  const { state, groups, mode } = context;
  const group = groups[state.groupIndex];
  const numbers = mode === "union" ? group : [group[state.recipeIndex]];
  return {
    strategy: context.strategy,
    rotation: state,
    group: [...group],
    groupIndex: state.groupIndex,
    recipeIndex: mode === "union" ? 0 : state.recipeIndex,
    recipes: numbers.map((number) => recipeByNumber(context.strategy.recipes, number, state.groupIndex)),
    mode,
  };
}

export function getRecipeRotationPreview(strategy, runtime) {
  const context = rotationContext(strategy, runtime);
  const { state, groups, mode } = context;
  const group = groups[state.groupIndex];
  // With a plan pending the cursor already names that plan's recipe, so the
  // next one is a step further on.
  const next = runtime?.pending ? stepCursor(context, state) : state;
  return {
    currentGroupNumber: state.groupIndex + 1,
    currentRecipeNumber: (mode === "union" ? group[0] : group[state.recipeIndex]) ?? null,
    currentRecipeNumbers: [...group],
    nextGroupNumber: next.groupIndex + 1,
    nextRecipeNumber: recipeNumberAt(groups, next),
  };
}

// Moves the cursor on after a settlement, hit or miss. Settling the same
// issue again returns the state as it is, so a repeated settlement cannot
// skip a recipe.
export function advanceRecipeRotation(strategy, runtime, settlement) {
  const context = rotationContext(strategy, runtime);
  const { state, groups } = context;
  const issue = settlement?.issue;
  if (sameIssue(issue, state.lastSettledIssue)) return state;
  const pendingNumbers = runtime?.pending?.recipeNumbers;
  const usedRecipe =
    Array.isArray(pendingNumbers) && pendingNumbers.length > 0 ? pendingNumbers[0] : recipeNumberAt(groups, state);
  const next = stepCursor(context, state);
  return {
    groupIndex: next.groupIndex,
    recipeIndex: next.recipeIndex,
    roundsInGroup: next.roundsInGroup,
    roundsOnRecipe: 0,
    lastSettledIssue: textOf(issue),
    lastRecipeNumber: usedRecipe,
    lastGroupNumber: state.groupIndex + 1,
    nextRecipeNumber: recipeNumberAt(groups, next),
    nextGroupNumber: next.groupIndex + 1,
  };
}
