#!/usr/bin/env node
// Writes the built-in batch of thirty recipes, resources/recipes/配方1.txt ...
// 配方30.txt, GBK-encoded. The recipes are our own: each is drawn from a
// seeded generator, so running this again gives the same bytes, and each is
// kept only when it parses cleanly and leaves a useful number of codes for
// every previous sum. Run: node scripts/make-recipes.js

import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import {
  RECIPE_FIELD_COUNT,
  RECIPE_FIELD_DEFINITIONS,
  generateRecipeCandidates,
  parseRecipeText,
} from "../src/shared/recipe.js";

export const RECIPE_BATCH_SIZE = 30;
export const RECIPE_BATCH_DIR = join(dirname(fileURLToPath(import.meta.url)), "..", "resources", "recipes");
const MIN_CODES = 60;
const MAX_CODES = 760;
const SUMS = Array.from({ length: 28 }, (_, sum) => sum);

export function recipeFileName(number) {
  return `配方${number}.txt`;
}

// mulberry32: a small seeded generator, enough to vary the recipes.
function seededRandom(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function picker(random) {
  const int = (low, high) => low + Math.floor(random() * (high - low + 1));
  const pick = (list) => list[int(0, list.length - 1)];
  const digits = (count) => {
    const pool = [..."0123456789"];
    const chosen = [];
    while (chosen.length < count) chosen.push(pool.splice(int(0, pool.length - 1), 1)[0]);
    return chosen.sort().join("");
  };
  return { int, pick, digits, chance: (p) => random() < p };
}

const PAIRS = [
  { lower: "range12Lower", upper: "range12Upper", first: "paired12First", second: "paired12Second" },
  { lower: "range13Lower", upper: "range13Upper", first: "paired13First", second: "paired13Second" },
  { lower: "range23Lower", upper: "range23Upper", first: "paired23First", second: "paired23Second" },
];
const SUM_GROUPS = [
  { text: "sumExclusion1", checks: ["sumCheck11", "sumCheck12", "sumCheck13"] },
  { text: "sumExclusion2", checks: ["sumCheck21", "sumCheck22", "sumCheck23"] },
  { text: "sumExclusion3", checks: ["sumCheck31", "sumCheck32", "sumCheck33"] },
];
const SWITCHES = ["opposite1", "opposite2", "opposite4", "repeat1", "repeat2", "repeat4", "neighbor1", "neighbor2", "neighbor4"];
const AWARDS = ["award12", "award13", "award23", "awardAll"];

// Each rule kind sets a few fields; every recipe takes a sum range (most of
// the time) and two to four of these.
const RULE_KINDS = {
  positions: (p, v) => {
    const keys = ["position1", "position2", "position3"];
    for (const key of [p.pick(keys), p.pick(keys)]) v[key] = p.digits(p.int(1, 2));
  },
  pairRange: (p, v) => {
    const pair = p.pick(PAIRS);
    const lower = p.int(1, 5);
    v[pair.lower] = String(lower);
    v[pair.upper] = String(lower + p.int(8, 12));
  },
  sumGroup: (p, v) => {
    const group = p.pick(SUM_GROUPS);
    v[group.text] = p.digits(p.int(1, 2));
    const off = p.int(0, 3);
    group.checks.forEach((key, position) => {
      v[key] = position !== off ? "真" : "假";
    });
  },
  mixedCode: (p, v) => {
    v.take21 = "真";
  },
  pairedExclusion: (p, v) => {
    const pair = p.pick(PAIRS);
    v[pair.first] = p.digits(p.int(2, 4));
    v[pair.second] = p.digits(p.int(2, 4));
  },
  pairSumTails: (p, v) => {
    v.pairSumText = p.digits(p.int(3, 5));
  },
  switches: (p, v) => {
    for (let count = p.int(1, 2); count > 0; count -= 1) v[p.pick(SWITCHES)] = "真";
  },
  allDigits: (p, v) => {
    v[p.pick(["allPositions1", "allPositions2"])] = p.digits(p.int(3, 5));
  },
  award: (p, v) => {
    const key = p.pick(AWARDS);
    v[key] = p.digits(key === "awardAll" ? p.int(4, 6) : p.int(5, 7));
  },
};
const KIND_NAMES = Object.keys(RULE_KINDS);

function recipeValues(number, attempt) {
  const p = picker(seededRandom(number * 7919 + attempt * 104729));
  const values = {};
  for (const field of RECIPE_FIELD_DEFINITIONS) if (field.type === "boolean") values[field.key] = "假";
  if (number % 6 !== 0) {
    const lower = p.int(2, 9);
    values.sumLower = String(lower);
    values.sumUpper = String(lower + p.int(10, 16));
  }
  const kinds = [...KIND_NAMES];
  for (let count = p.int(2, 4); count > 0; count -= 1) RULE_KINDS[kinds.splice(p.int(0, kinds.length - 1), 1)[0]](p, values);
  values.autoFilter = p.chance(0.5) ? "真" : "假";
  values.autoGenerate = p.chance(0.5) ? "真" : "假";
  values.delaySeconds = String(p.pick([0, 0, 3, 5]));
  values.recipeNumber1 = String(number);
  if (number % 7 === 0) values.sourceList = Array.from({ length: 4 }, () => String(p.int(0, 999)).padStart(3, "0")).join(" ");
  return values;
}

function recipeTextOf(values) {
  const fields = RECIPE_FIELD_DEFINITIONS.map((field) => values[field.key] ?? "");
  return `${fields.join(",")},\r\n`;
}

function isUseful(text, number) {
  const record = parseRecipeText(text, { number });
  if (record.fields.length !== RECIPE_FIELD_COUNT || record.warnings.length > 0) return false;
  return SUMS.every((sum) => {
    const count = generateRecipeCandidates(record, { discreteValue: sum }).length;
    return count >= MIN_CODES && count <= MAX_CODES;
  });
}

// GBK bytes of a text. The recipe texts hold ASCII and the two switch words,
// so the reverse table is built only for the characters asked for, by
// decoding the GBK double-byte range.
let gbkTable = null;
function gbkBytesOf(character) {
  if (!gbkTable) {
    gbkTable = new Map();
    const decoder = new TextDecoder("gbk");
    for (let lead = 0x81; lead <= 0xfe; lead += 1) {
      for (let trail = 0x40; trail <= 0xfe; trail += 1) {
        if (trail === 0x7f) continue;
        const decoded = decoder.decode(new Uint8Array([lead, trail]));
        if (decoded.length === 1 && decoded !== "\uFFFD" && !gbkTable.has(decoded)) gbkTable.set(decoded, [lead, trail]);
      }
    }
  }
  const bytes = gbkTable.get(character);
  if (!bytes) throw new Error(`GBK 无法编码字符：${character}`);
  return bytes;
}

export function encodeGbk(text) {
  const bytes = [];
  for (const character of text) {
    const code = character.codePointAt(0);
    if (code < 0x80) bytes.push(code);
    else bytes.push(...gbkBytesOf(character));
  }
  return Uint8Array.from(bytes);
}

// The batch as [{ number, name, text, bytes }], the same on every run.
export function buildRecipeBatch() {
  const batch = [];
  for (let number = 1; number <= RECIPE_BATCH_SIZE; number += 1) {
    let attempt = 0;
    let text = recipeTextOf(recipeValues(number, attempt));
    while (!isUseful(text, number)) {
      attempt += 1;
      if (attempt > 200) throw new Error(`配方${number}找不到合适的规则组合`);
      text = recipeTextOf(recipeValues(number, attempt));
    }
    batch.push({ number, name: recipeFileName(number), text, bytes: encodeGbk(text) });
  }
  return batch;
}

function main() {
  mkdirSync(RECIPE_BATCH_DIR, { recursive: true });
  for (const recipe of buildRecipeBatch()) writeFileSync(join(RECIPE_BATCH_DIR, recipe.name), recipe.bytes);
  console.log(`wrote ${RECIPE_BATCH_SIZE} recipes to ${RECIPE_BATCH_DIR}`);
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) main();
