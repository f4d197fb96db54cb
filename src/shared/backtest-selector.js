// Number filter: a set of rules over the digits at 百, 十 and 个 turned into a
// deterministic list of three-digit codes, or their two-digit projection onto
// one pair of positions. Pure functions; every invalid input throws an Error
// whose message is shown to the user as it stands.

import { POSITION_LABELS, getPairPosition } from "./constants.js";

export const RULE_ORDER = Object.freeze(
  [
    ["positions", "百十个位置取除"],
    ["sum", "合分"],
    ["sumGroups", "排合 1/2/3"],
    ["lines", "三行号码"],
    ["positionSum", "定位合分"],
    ["twoSum", "两数合"],
    ["threeSum", "三数合"],
    ["valueRange", "值范围"],
    ["permutation", "全转与乘号位置"],
    ["exclude", "排除"],
    ["compound", "三字定复式"],
    ["fixedThree", "三字定合"],
    ["double", "取除双重"],
    ["brothers", "二兄弟/三兄弟"],
    ["logarithm", "对数"],
    ["oddEven", "单双"],
    ["bigSmall", "大小"],
  ].map(([key, label]) => Object.freeze({ key, label })),
);

const PAIR_NAMES = ["百十", "百个", "十个"];
const PAIR_INDEXES = { 百十: [0, 1], 百个: [0, 2], 十个: [1, 2] };
const MAX_SUM = 27;

function fail(message) {
  throw new Error(message);
}

function record(value) {
  return value && typeof value === "object" && !Array.isArray(value) ? value : {};
}

function asText(value) {
  if (value === undefined || value === null) return "";
  if (Array.isArray(value)) return value.map(asText).join(",");
  return String(value);
}

// Full-width digits become ASCII, the star look-alikes become "*" and the
// Chinese separators become ",".
export function normalizeSelectorText(value) {
  return asText(value)
    .replace(/[０-９]/g, (ch) => String.fromCharCode(ch.charCodeAt(0) - 0xff10 + 48))
    .replace(/[＊×＋]/g, "*")
    .replace(/[，、；;。]/g, ",");
}

function compactText(value) {
  return normalizeSelectorText(value).replace(/[\s,]+/g, "");
}

function readMode(value) {
  return value === "take" || value === "exclude" ? value : "";
}

function distinctChars(text) {
  return [...new Set(text)].join("");
}

function readDigitSet(value, label, { stars = false, allowEmpty = true } = {}) {
  const text = compactText(value);
  if (!text) {
    if (allowEmpty) return "";
    fail(`${label}不能为空`);
  }
  if (!(stars ? /^[0-9*]+$/ : /^[0-9]+$/).test(text)) {
    fail(`${label}仅允许数字${stars ? "和乘号" : ""}`);
  }
  return distinctChars(text);
}

function splitList(value, separators) {
  if (Array.isArray(value)) return value.map(asText);
  return asText(value).split(separators);
}

function readPositionList(value, label) {
  const names = [];
  for (const raw of splitList(value, /[\s,，、]+/)) {
    const entry = raw.trim().replace(/位$/, "").trim();
    if (!entry) continue;
    if (!POSITION_LABELS.includes(entry)) fail(`${label}只支持百、十、个，实际为「${entry}」`);
    if (!names.includes(entry)) names.push(entry);
  }
  return names;
}

function readPatterns(value, label) {
  const patterns = [];
  const readItem = (item) => {
    if (Array.isArray(item)) {
      item.forEach(readItem);
      return;
    }
    for (const raw of normalizeSelectorText(item).split(/[\s,]+/)) {
      const piece = raw.trim();
      if (!piece) continue;
      if (!/^[0-9*]{3}$/.test(piece)) fail(`${label}必须是 3 位数字或乘号，实际为「${piece}」`);
      patterns.push(piece);
    }
  };
  readItem(value);
  return patterns;
}

function readLine(value, lineNumber) {
  const text = normalizeSelectorText(value).trim();
  if (!text) return null;
  if (!/^[0-9*]{1,3}$/.test(text)) fail(`三行号码第 ${lineNumber} 行仅允许数字和乘号，且最多 3 位`);
  if (text.length === 1) fail(`三行号码每行必须是 3 位；第 ${lineNumber} 行只有 1 位`);
  return { pattern: text.padEnd(3, "*") };
}

// Up to three line patterns such as "12*" from a list or a text of lines.
export function parseThreeDigitLines(value) {
  if (value === undefined || value === null || value === "") return [];
  const pieces = Array.isArray(value)
    ? value.map((item) => (item && typeof item === "object" && "pattern" in item ? item.pattern : item))
    : asText(value).split(/[\r\n,，、;；]/);
  const lines = [];
  pieces.forEach((piece, index) => {
    const line = readLine(piece, index + 1);
    if (line) lines.push(line);
  });
  if (lines.length > 3) fail("三行号码最多只能填写 3 行");
  return lines;
}

// A compound such as "百012十34个56": the digits each position may hold.
export function parseThreeDigitCompound(value) {
  const source = compactText(value);
  const positionDigits = ["", "", ""];
  if (!source) return { positionDigits, source };
  const seen = new Set();
  const parts = [];
  for (const match of source.matchAll(/([百十个])([0-9]+)/g)) {
    const [part, name, digits] = match;
    if (seen.has(name)) fail(`三字定复式重复填写了${name}位`);
    seen.add(name);
    positionDigits[POSITION_LABELS.indexOf(name)] = readDigitSet(digits, `三字定复式${name}位`, {
      allowEmpty: false,
    });
    parts.push(part);
  }
  const joined = parts.join("");
  if (joined !== source) {
    const rest = source.replace(joined, "") || source;
    fail(`三字定复式存在未识别的复式位置：${rest}`);
  }
  const missing = POSITION_LABELS.filter((_, index) => !positionDigits[index]);
  if (missing.length) fail(`三字定复式缺少${missing.join("、")}位；未识别的复式位置或位组不完整`);
  return { positionDigits, source };
}

function readPositionSumPairs(value) {
  const pairs = [];
  for (const raw of splitList(value, /[\s,，、]+/)) {
    const piece = normalizeSelectorText(raw).trim();
    if (!piece) continue;
    let name = piece;
    if (!PAIR_NAMES.includes(piece)) {
      if (!/^[0-9]{2}$/.test(piece)) fail(`定位合分只支持百、十、个的位置组合，实际为「${piece}」`);
      if (!/^[1-3]{2}$/.test(piece)) fail(`定位合分只支持百十个位置，实际为「${piece}」`);
      // 12, 13 and 23 name the three ordered pairs; 21 or 11 pass the check but
      // name no pair, so they are kept as they are and never match.
      name = { 12: "百十", 13: "百个", 23: "十个" }[piece] || piece;
    }
    if (!pairs.includes(name)) pairs.push(name);
  }
  return pairs;
}

function readSumBound(value, label) {
  const text = asText(value).trim();
  if (!text) return null;
  if (!/^[0-9]+$/.test(text) || Number(text) > MAX_SUM) fail(`${label}必须是 0-27 的整数和值`);
  return Number(text);
}

function readWildcardPositions(value) {
  const entries = Array.isArray(value) ? value : splitList(value, /[\s,，、]+/).filter((item) => item.trim());
  const indexes = new Set();
  for (const entry of entries) {
    let index = entry;
    if (typeof entry !== "number") {
      const text = asText(entry).trim().replace(/位$/, "").trim();
      index = POSITION_LABELS.includes(text) ? POSITION_LABELS.indexOf(text) : text === "" ? NaN : Number(text);
    }
    if (!Number.isInteger(index) || index < 0 || index > 2) fail("乘号位置只支持百、十、个");
    indexes.add(index);
  }
  return [...indexes].sort((a, b) => a - b);
}

function readPermutationInput(value) {
  const text = compactText(value);
  if (text && !/^[0-9]+$/.test(text)) fail("全转号码仅允许数字");
  return text;
}

function readLogarithmPairs(value) {
  const text = compactText(value);
  if (!text) return [];
  if (!/^[0-9]+$/.test(text) || text.length % 2 !== 0) fail("对数号码必须每两位组成一对，例如 05 或 0516");
  const pairs = [];
  for (let i = 0; i < text.length; i += 2) {
    const pair = text.slice(i, i + 2);
    if (Math.abs(Number(pair[0]) - Number(pair[1])) !== 5) {
      fail(`对数号码必须是相差 5 的两位组合，例如 05、16；实际为「${pair}」`);
    }
    pairs.push(pair);
  }
  return pairs;
}

function readModeWithTails(value, label) {
  const rule = record(value);
  return { mode: readMode(rule.mode), tails: readDigitSet(rule.tails, label) };
}

export function buildSelectorConfig(input = {}) {
  const source = record(input);
  const positionInput = Array.isArray(source.positions) ? source.positions : [];
  const positions = POSITION_LABELS.map((name, index) => {
    const rule = record(positionInput[index]);
    return {
      take: readDigitSet(rule.take, `${name}位取码`),
      exclude: readDigitSet(rule.exclude, `${name}位排除`),
    };
  });

  const groupInput = Array.isArray(source.sumGroups) ? source.sumGroups : [];
  if (groupInput.length > 3) fail("排合最多只能填写 3 组");
  const sumGroups = groupInput.map((value, index) => {
    const group = record(value);
    const n = index + 1;
    const groupPositions = readPositionList(group.positions, `排合${n}位置`);
    const tails = readDigitSet(group.tails, `排合${n}尾数`);
    if (tails && groupPositions.length < 2) fail(`排合${n}填写尾数时至少选择两个位置`);
    return { mode: readMode(group.mode), positions: groupPositions, tails };
  });

  const positionSumInput = record(source.positionSum);
  const rangeInput = record(source.valueRange);
  const permutationInput = record(source.permutation);
  const compoundSource =
    source.compound && typeof source.compound === "object" && !Array.isArray(source.compound)
      ? source.compound.source
      : source.compound;
  const logarithmInput = record(source.logarithm);
  const double = record(source.double);
  const brothers = record(source.brothers);
  const oddEven = record(source.oddEven);
  const bigSmall = record(source.bigSmall);

  return {
    positions,
    sum: readModeWithTails(source.sum, "合分尾数"),
    sumGroups,
    lines: parseThreeDigitLines(source.lines),
    positionSum: {
      ...readModeWithTails(positionSumInput, "定位合分尾数"),
      pairs: readPositionSumPairs(positionSumInput.pairs),
    },
    twoSum: readModeWithTails(source.twoSum, "两数合尾数"),
    threeSum: readModeWithTails(source.threeSum, "三数合尾数"),
    valueRange: {
      min: readSumBound(rangeInput.min, "值范围起始和值"),
      max: readSumBound(rangeInput.max, "值范围结束和值"),
    },
    permutation: {
      input: readPermutationInput(permutationInput.input),
      wildcardPositions: readWildcardPositions(permutationInput.wildcardPositions),
      exclude: readPatterns(permutationInput.exclude, "全转排除号码"),
    },
    exclude: readPatterns(source.exclude, "排除号码"),
    compound: parseThreeDigitCompound(compoundSource),
    fixedThree: readModeWithTails(source.fixedThree, "三字定合尾数"),
    double: { pair: readMode(double.pair), triple: readMode(double.triple) },
    brothers: { two: readMode(brothers.two), three: readMode(brothers.three) },
    logarithm: { mode: readMode(logarithmInput.mode), pairs: readLogarithmPairs(logarithmInput.pairs) },
    oddEven: {
      odd: readMode(oddEven.odd),
      even: readMode(oddEven.even),
      positions: readPositionList(oddEven.positions, "单双位置"),
      oddPositions: readPositionList(oddEven.oddPositions, "单位置"),
      evenPositions: readPositionList(oddEven.evenPositions, "双位置"),
    },
    bigSmall: {
      big: readMode(bigSmall.big),
      small: readMode(bigSmall.small),
      positions: readPositionList(bigSmall.positions, "大小位置"),
      bigPositions: readPositionList(bigSmall.bigPositions, "大位置"),
      smallPositions: readPositionList(bigSmall.smallPositions, "小位置"),
    },
  };
}

// Codes are handled as integers 0-999; these tables give their digits.
const DIGITS = Array.from({ length: 1000 }, (_, code) => [Math.floor(code / 100), Math.floor(code / 10) % 10, code % 10]);
const DIGIT_SUM = DIGITS.map(([a, b, c]) => a + b + c);
const ALL_CODES = DIGITS.map((_, code) => code);

function codeText(code) {
  return String(code).padStart(3, "0");
}

function digitMask(digits) {
  const mask = new Array(10).fill(false);
  for (const ch of digits) mask[Number(ch)] = true;
  return mask;
}

function compilePattern(pattern) {
  return [...pattern].map((ch) => (ch === "*" ? -1 : Number(ch)));
}

function matchesPattern(code, compiled) {
  const digits = DIGITS[code];
  return compiled.every((want, index) => want < 0 || digits[index] === want);
}

function matchesAnyPattern(code, compiledPatterns) {
  return compiledPatterns.some((compiled) => matchesPattern(code, compiled));
}

// Keeps the matching codes under "take", drops them under "exclude", and
// leaves the list alone when the rule is off.
function applyMode(codes, mode, matches) {
  if (mode === "take") return codes.filter(matches);
  if (mode === "exclude") return codes.filter((code) => !matches(code));
  return codes;
}

function applyTailRule(codes, rule, tailOf) {
  if (!rule.mode || !rule.tails) return codes;
  const mask = digitMask(rule.tails);
  return applyMode(codes, rule.mode, (code) => mask[tailOf(code) % 10]);
}

function hasRepeat(code, count) {
  const [a, b, c] = DIGITS[code];
  if (count >= 3) return a === b && b === c;
  return a === b || a === c || b === c;
}

function hasBrothers(code, size) {
  const present = digitMask(DIGITS[code].join(""));
  for (let start = 0; start < 10; start += 1) {
    let run = true;
    for (let offset = 0; offset < size && run; offset += 1) run = present[(start + offset) % 10];
    if (run) return true;
  }
  return false;
}

function positionIndexes(specific, shared) {
  const names = specific.length ? specific : shared.length ? shared : POSITION_LABELS;
  return names.map((name) => POSITION_LABELS.indexOf(name));
}

function allPositionsSatisfy(indexes, test) {
  return (code) => indexes.every((index) => test(DIGITS[code][index]));
}

function permutationCodes(permutation) {
  const wildcards = permutation.wildcardPositions;
  const fixed = [0, 1, 2].filter((index) => !wildcards.includes(index));
  const digits = [...permutation.input].map(Number);
  if (digits.length !== fixed.length) {
    fail(`全转号码有 ${digits.length} 位，但非乘号位置有 ${fixed.length} 个；请填写相同位数`);
  }
  const arrangements = new Map();
  const arrange = (chosen, rest) => {
    if (!rest.length) {
      arrangements.set(chosen.join(""), chosen);
      return;
    }
    rest.forEach((digit, index) => arrange([...chosen, digit], [...rest.slice(0, index), ...rest.slice(index + 1)]));
  };
  arrange([], digits);
  const excluded = permutation.exclude.map(compilePattern);
  const codes = new Set();
  for (const arrangement of arrangements.values()) {
    let partial = [[0, 0, 0]];
    fixed.forEach((position, index) => partial.forEach((slots) => (slots[position] = arrangement[index])));
    for (const position of wildcards) {
      partial = partial.flatMap((slots) =>
        Array.from({ length: 10 }, (_, digit) => {
          const next = [...slots];
          next[position] = digit;
          return next;
        }),
      );
    }
    for (const [a, b, c] of partial) {
      const code = a * 100 + b * 10 + c;
      if (!matchesAnyPattern(code, excluded)) codes.add(code);
    }
  }
  return [...codes];
}

export function generateSelectorCandidates(input = {}) {
  const config = buildSelectorConfig(input);
  const min = config.valueRange.min ?? 0;
  const max = config.valueRange.max ?? MAX_SUM;
  if (min > max) fail("值范围最小和值不能大于最大和值，且二者必须位于 0-27");

  let codes = config.permutation.input ? permutationCodes(config.permutation) : ALL_CODES;

  const positionRules = config.positions.map((rule) => ({
    take: rule.take ? digitMask(rule.take) : null,
    exclude: digitMask(rule.exclude),
  }));
  if (config.positions.some((rule) => rule.take || rule.exclude)) {
    codes = codes.filter((code) =>
      positionRules.every((rule, index) => {
        const digit = DIGITS[code][index];
        return (!rule.take || rule.take[digit]) && !rule.exclude[digit];
      }),
    );
  }

  codes = applyTailRule(codes, config.sum, (code) => DIGIT_SUM[code]);

  for (const group of config.sumGroups) {
    const indexes = group.positions.map((name) => POSITION_LABELS.indexOf(name));
    codes = applyTailRule(codes, group, (code) => indexes.reduce((total, index) => total + DIGITS[code][index], 0));
  }

  if (config.lines.length) {
    const compiled = config.lines.map((line) => compilePattern(line.pattern));
    codes = codes.filter((code) => matchesAnyPattern(code, compiled));
  }

  if (config.positionSum.mode && config.positionSum.tails) {
    const pairs = (config.positionSum.pairs.length ? config.positionSum.pairs : PAIR_NAMES)
      .map((name) => PAIR_INDEXES[name])
      .filter(Boolean);
    const mask = digitMask(config.positionSum.tails);
    codes = applyMode(codes, config.positionSum.mode, (code) =>
      pairs.some(([i, j]) => mask[(DIGITS[code][i] + DIGITS[code][j]) % 10]),
    );
  }

  if (config.twoSum.mode && config.twoSum.tails) {
    const mask = digitMask(config.twoSum.tails);
    codes = applyMode(codes, config.twoSum.mode, (code) => {
      const [a, b, c] = DIGITS[code];
      return mask[(a + b) % 10] || mask[(a + c) % 10] || mask[(b + c) % 10];
    });
  }

  codes = applyTailRule(codes, config.threeSum, (code) => DIGIT_SUM[code]);

  if (min > 0 || max < MAX_SUM) codes = codes.filter((code) => DIGIT_SUM[code] >= min && DIGIT_SUM[code] <= max);

  if (config.exclude.length) {
    const compiled = config.exclude.map(compilePattern);
    codes = codes.filter((code) => !matchesAnyPattern(code, compiled));
  }

  const compound = config.compound.positionDigits;
  if (compound.some(Boolean)) {
    const masks = compound.map((digits) => (digits ? digitMask(digits) : null));
    codes = codes.filter((code) => masks.every((mask, index) => !mask || mask[DIGITS[code][index]]));
  }

  codes = applyTailRule(codes, config.fixedThree, (code) => DIGIT_SUM[code]);

  codes = applyMode(codes, config.double.pair, (code) => hasRepeat(code, 2));
  codes = applyMode(codes, config.double.triple, (code) => hasRepeat(code, 3));
  codes = applyMode(codes, config.brothers.two, (code) => hasBrothers(code, 2));
  codes = applyMode(codes, config.brothers.three, (code) => hasBrothers(code, 3));

  if (config.logarithm.mode) {
    const pairs = config.logarithm.pairs.map((pair) => [Number(pair[0]), Number(pair[1])]);
    const matches = pairs.length
      ? (code) => pairs.some(([x, y]) => DIGITS[code].includes(x) && DIGITS[code].includes(y))
      : (code) => {
          const [a, b, c] = DIGITS[code];
          return Math.abs(a - b) === 5 || Math.abs(a - c) === 5 || Math.abs(b - c) === 5;
        };
    codes = applyMode(codes, config.logarithm.mode, matches);
  }

  const { oddEven, bigSmall } = config;
  const classTests = [
    [oddEven.odd, positionIndexes(oddEven.oddPositions, oddEven.positions), (digit) => digit % 2 === 1],
    [oddEven.even, positionIndexes(oddEven.evenPositions, oddEven.positions), (digit) => digit % 2 === 0],
    [bigSmall.big, positionIndexes(bigSmall.bigPositions, bigSmall.positions), (digit) => digit >= 5],
    [bigSmall.small, positionIndexes(bigSmall.smallPositions, bigSmall.positions), (digit) => digit <= 4],
  ];
  for (const [mode, indexes, test] of classTests) codes = applyMode(codes, mode, allPositionsSatisfy(indexes, test));

  return [...new Set(codes)].sort((a, b) => a - b).map(codeText);
}

export function projectSelectorCandidates(codes, output = {}) {
  const distinct = [...new Set((Array.isArray(codes) ? codes : []).map(asText))];
  if (distinct.some((code) => !/^[0-9]{3}$/.test(code))) fail("筛选候选号码必须是 3 位数字");
  const target = record(output);
  if (target.play !== "two") return distinct;
  const [i, j] = getPairPosition(target.pair).indexes;
  return [...new Set(distinct.map((code) => code[i] + code[j]))].sort();
}
