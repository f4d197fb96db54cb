// Pasted or imported text turned into a strategy: a JSON strategy (or an
// export holding strategies), a set of 77-field recipes, or a plain list of
// codes. Pure; every refusal throws an Error whose message is shown as it is.

import { buildBacktestStrategy } from "../shared/backtest-strategy-catalog.js";
import { RECIPE_FIELD_COUNT, parseRecipeText } from "../shared/recipe.js";

export const TEXT_KIND_LABELS = Object.freeze({ strategy: "策略", recipe: "组码轮换", codes: "号码清单" });

const PLAY_BY_LENGTH = { 1: "one", 2: "two", 3: "three" };

function fail(message) {
  throw new Error(message);
}

function isRecord(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

// Blocks separated by blank lines or by lines of three or more dashes.
export function splitTextBlocks(text) {
  const blocks = [[]];
  for (const line of String(text ?? "").split(/\r?\n/)) {
    if (/^\s*(?:-{3,})?\s*$/.test(line)) blocks.push([]);
    else blocks.at(-1).push(line);
  }
  return blocks.map((lines) => lines.join("\n").trim()).filter(Boolean);
}

// Every block read as recipe i (from 1), or null when some block has fewer
// than 77 comma-separated fields.
export function readRecipeBlocks(text) {
  const blocks = splitTextBlocks(text);
  if (!blocks.length || blocks.some((block) => block.split(",").length < RECIPE_FIELD_COUNT)) return null;
  return blocks.map((block, index) => parseRecipeText(block, { number: index + 1, name: `配方${index + 1}` }));
}

// The strategy inside parsed JSON.
function strategyOfJson(parsed) {
  let value = parsed;
  if (isRecord(parsed) && "strategy" in parsed) value = parsed.strategy;
  else if (isRecord(parsed) && Array.isArray(parsed.strategies)) {
    value = parsed.strategies.find((item) => isRecord(item) && item.enabled !== false) ?? parsed.strategies[0];
  }
  if (Array.isArray(value)) fail("策略必须是对象");
  if (!isRecord(value)) fail("没有找到可用策略");
  return value;
}

function parseJson(text) {
  try {
    return { parsed: JSON.parse(text) };
  } catch (error) {
    if (error instanceof SyntaxError) return null;
    throw error;
  }
}

// settings: {baseStake, ladder, onLadderEnd}; monitor: the text panel's
// monitor options. Returns {kind, strategy, recipes (recipe kinds only)}.
export function parseTextInput(text, { settings = {}, monitor = {} } = {}) {
  const source = String(text ?? "");
  if (!source.trim()) fail("请先粘贴内容或选择 TXT 文件");

  const json = parseJson(source.trim());
  if (json) {
    const strategy = strategyOfJson(json.parsed);
    const recipes = strategy.type === "recipe-rotation" && Array.isArray(strategy.recipes) ? strategy.recipes : null;
    return { kind: "strategy", strategy, recipes };
  }

  const recipes = readRecipeBlocks(source);
  if (recipes) {
    return { kind: "recipe", strategy: buildBacktestStrategy("recipe-rotation", { ...settings, recipes }), recipes };
  }

  const firstRun = source.match(/[0-9]+/)?.[0] ?? "";
  const play = PLAY_BY_LENGTH[firstRun.length] ?? "three";
  const codeLength = { one: 1, two: 2, three: 3 }[play];
  const hasCodes = source.split(/[^0-9]+/).some((piece) => piece && piece.length % codeLength === 0);
  if (!hasCodes) fail("没有识别到号码");
  const strategy = buildBacktestStrategy("custom-set", { ...settings, ...monitor, name: "TXT 号码", play, codes: source });
  return { kind: "codes", strategy, recipes: null };
}
