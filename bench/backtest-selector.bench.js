// Number filter with every rule family switched on, over the whole code space.
import { performance } from "node:perf_hooks";
import { generateSelectorCandidates } from "../src/shared/backtest-selector.js";
import { ALL_FAMILIES_INPUT as ALL_FAMILIES } from "../tests/fixtures/backtest/selector-all-families.js";


function measure(name, input, runs) {
  for (let i = 0; i < 200; i += 1) generateSelectorCandidates(input);
  const started = performance.now();
  let codes = [];
  for (let i = 0; i < runs; i += 1) codes = generateSelectorCandidates(input);
  const perRun = (performance.now() - started) / runs;
  console.log(`filter ${name.padEnd(22)} ${perRun.toFixed(3)} ms/run  (${codes.length} codes, ${runs} runs)`);
}

const coldStart = performance.now();
generateSelectorCandidates(ALL_FAMILIES);
console.log(`filter all 17 families, first (cold) run ${(performance.now() - coldStart).toFixed(3)} ms`);
measure("empty", {}, 2000);
measure("all 17 families", ALL_FAMILIES, 2000);
measure("permutation + 17", { ...ALL_FAMILIES, permutation: { input: "12", wildcardPositions: ["百"] } }, 2000);
console.log("target: all 17 families over the 1,000 codes under 2 ms per run");
