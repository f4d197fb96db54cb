// Strategy backtest throughput: every catalogue type over 10,000 and 100,000
// seeded draws at 10, 200 and 1,000 codes (where the type lets the code count
// be chosen), timed with the payload built as the worker builds it.
import fs from "node:fs";
import { performance } from "node:perf_hooks";
import { backtestStrategy, createSeededRandom } from "../src/shared/simulation.js";
import { buildBacktestPayload } from "../src/shared/backtest-view.js";
import { buildBacktestStrategy } from "../src/shared/backtest-strategy-catalog.js";
import { decodeBacktestText } from "../src/shared/text-decoding.js";
import { parseRecipeText } from "../src/shared/recipe.js";
import { benchDraws, threeDigitCodes } from "../tests/e2e/pages/backtest-inputs.js";

const SIZES = [10000, 100000];
const CODE_COUNTS = [10, 200, 1000];
const MB = 1024 * 1024;

const makeDraws = (count) => benchDraws(count, createSeededRandom);

function builtInRecipes(count) {
  return Array.from({ length: count }, (_, index) => {
    const number = index + 1;
    const bytes = fs.readFileSync(new URL(`../resources/recipes/配方${number}.txt`, import.meta.url));
    return parseRecipeText(decodeBacktestText(bytes), { number, name: `配方${number}` });
  });
}

// Each case: the code count it stands for (null where the type fixes it) and
// its form values. Ladder [1] at stake 1 keeps cost = codes bet.
function casesFor(type) {
  const fixed = (input) => [[null, input]];
  const perCount = (make) => CODE_COUNTS.map((n) => [n, make(n)]);
  switch (type) {
    case "follow-size":
    case "follow-parity":
    case "exclude-random":
      return fixed({});
    case "random-digit-set":
      return perCount((n) =>
        n === 10 ? { play: "one", randomDigitCount: 10 } : n === 200 ? { play: "three", randomDigitCount: 6, randomCodeCount: 200 } : { play: "three", randomDigitCount: 10 },
      );
    case "random-subset":
      return perCount((n) => (n === 1000 ? { play: "three", randomCodeCount: 0 } : { play: "three", randomCodeCount: n }));
    case "recipe-rotation":
      return fixed({ recipes: builtInRecipes(6), ladder: "1" });
    case "custom-set":
      return perCount((n) => ({ play: "three", codes: threeDigitCodes(n) }));
    case "union-monitor":
      return fixed({ codes: "0123456789", threshold: 10 });
    case "cross-omission":
      return fixed({ play: "one", crossCodesA: "0 1 2 3 4", crossCodesB: "5 6 7 8 9", thresholdA: 3, thresholdB: 3 });
    case "alternate-set":
      return perCount((n) => ({ play: "three", alternateCodesA: threeDigitCodes(n), alternateCodesB: threeDigitCodes(n, 500), switchCount: 3 }));
    case "trend-monitor":
      return perCount((n) =>
        n === 1000
          ? { play: "three", codes: threeDigitCodes(n), monitorMode: "streak", direction: "reverse", threshold: 1 }
          : { play: "three", codes: threeDigitCodes(n), threshold: Math.round(1000 / n) },
      );
    default:
      throw new Error(`no bench case for ${type}`);
  }
}

// Samples the heap while the backtest walks the draws.
function watchedDraws(draws, peak) {
  return new Proxy(draws, {
    get(target, key, receiver) {
      if (typeof key === "string" && key.endsWith("000")) peak.bytes = Math.max(peak.bytes, process.memoryUsage().heapUsed);
      return Reflect.get(target, key, receiver);
    },
  });
}

function run(strategy, draws) {
  globalThis.gc?.();
  const peak = { bytes: process.memoryUsage().heapUsed };
  const started = performance.now();
  const result = backtestStrategy(strategy, watchedDraws(draws, peak), {});
  const payload = buildBacktestPayload(result);
  const elapsedMs = performance.now() - started;
  peak.bytes = Math.max(peak.bytes, process.memoryUsage().heapUsed);
  return { result, payload, elapsedMs, peakMb: peak.bytes / MB };
}

const allDraws = makeDraws(Math.max(...SIZES));
const only = process.argv[2];
const types = ["follow-size", "follow-parity", "exclude-random", "random-digit-set", "random-subset", "recipe-rotation",
  "custom-set", "union-monitor", "cross-omission", "alternate-set", "trend-monitor"].filter((type) => !only || type === only);

console.log("type               draws    codes  bet/round  rounds     time ms   draws/s     code-draws/s  peak heap MB");
for (const type of types) {
  for (const [codes, input] of casesFor(type)) {
    const strategy = buildBacktestStrategy(type, { id: `bench-${type}`, baseStake: 1, ladder: "1", ...input });
    run(strategy, allDraws.slice(0, 2000)); // warm-up
    for (const size of SIZES) {
      const draws = allDraws.slice(0, size);
      const { result, elapsedMs, peakMb } = run(strategy, draws);
      const betPerRound = result.rounds ? result.totalStaked / result.rounds : 0;
      const nominal = codes ?? Math.round(betPerRound);
      const seconds = elapsedMs / 1000;
      console.log(
        [
          type.padEnd(17),
          String(size).padStart(6),
          (codes === null ? `(${nominal})` : String(codes)).padStart(8),
          betPerRound.toFixed(1).padStart(10),
          String(result.rounds).padStart(7),
          elapsedMs.toFixed(0).padStart(11),
          Math.round(size / seconds).toLocaleString("en-US").padStart(9),
          Math.round((size * nominal) / seconds).toLocaleString("en-US").padStart(16),
          peakMb.toFixed(0).padStart(13),
        ].join(" "),
      );
    }
  }
}
console.log("codes in brackets: fixed by the type (follow, exclude, recipe, union, cross); bet/round: mean stake at 1 per code");
console.log("targets: 100,000 draws x 1,000 codes under 5 s with peak heap under 300 MB; 10,000 x 1,000 under 0.5 s");
