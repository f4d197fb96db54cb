// Recipe figures: candidate generation cold and warm, and a rotation over
// 100,000 rounds with the thirty built-in recipes as a backtest runs it.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import {
  advanceRecipeRotation,
  cachedRecipeCandidates,
  createRecipeRotationState,
  generateRecipeCandidates,
  getCurrentRecipeSelection,
  parseRecipeText,
} from "../src/shared/recipe.js";
import { RECIPE_BATCH_DIR, RECIPE_BATCH_SIZE, recipeFileName } from "../scripts/make-recipes.js";

const decoder = new TextDecoder("gbk");
const recipes = Array.from({ length: RECIPE_BATCH_SIZE }, (_, index) =>
  parseRecipeText(decoder.decode(readFileSync(join(RECIPE_BATCH_DIR, recipeFileName(index + 1)))), { number: index + 1 }),
);

function timed(label, run) {
  const start = process.hrtime.bigint();
  const result = run();
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  console.log(`${label}: ${ms.toFixed(1)} ms`);
  return result;
}

timed("generate, first call per recipe (30 calls)", () => recipes.forEach((recipe) => generateRecipeCandidates(recipe, { discreteValue: 10 })));
timed("generate, repeated (30 recipes x 28 sums x 10)", () => {
  for (let round = 0; round < 10; round += 1) {
    for (const recipe of recipes) for (let sum = 0; sum < 28; sum += 1) generateRecipeCandidates(recipe, { discreteValue: sum });
  }
});

for (const mode of ["sequence", "union"]) {
  const strategy = { id: "bench", recipes, rotation: { groupSize: 6, withinGroupMode: mode } };
  const runtime = { recipeRotation: createRecipeRotationState(strategy), pending: null };
  const cache = new Map();
  let codes = 0;
  timed(`rotation over 100,000 rounds, ${mode}`, () => {
    for (let round = 0; round < 100000; round += 1) {
      const selection = getCurrentRecipeSelection(strategy, runtime);
      for (const recipe of selection.recipes) codes += cachedRecipeCandidates(recipe, round % 28, cache).length;
      runtime.pending = { recipeNumbers: selection.recipes.map((recipe) => recipe.number) };
      runtime.recipeRotation = advanceRecipeRotation(strategy, runtime, { issue: String(round) });
      runtime.pending = null;
    }
  });
  console.log(`  cache entries ${cache.size}, codes per round ${(codes / 100000).toFixed(0)}`);
}
