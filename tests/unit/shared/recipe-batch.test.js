import test from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { generateRecipeCandidates, parseRecipeText } from "../../../src/shared/recipe.js";
import { RECIPE_BATCH_DIR, RECIPE_BATCH_SIZE, buildRecipeBatch, encodeGbk, recipeFileName } from "../../../scripts/make-recipes.js";

const numbers = Array.from({ length: RECIPE_BATCH_SIZE }, (_, index) => index + 1);

test("the thirty built-in recipe files decode as GBK and parse cleanly", () => {
  const files = readdirSync(RECIPE_BATCH_DIR).filter((name) => name.endsWith(".txt"));
  assert.deepEqual(files.sort(), numbers.map(recipeFileName).sort());
  const decoder = new TextDecoder("gbk", { fatal: true });
  const accepted = new Set();
  for (const number of numbers) {
    const text = decoder.decode(readFileSync(join(RECIPE_BATCH_DIR, recipeFileName(number))));
    const record = parseRecipeText(text, { number, name: `Zarn配方${number}` });
    assert.equal(record.number, number);
    assert.deepEqual(record.warnings, [], `配方${number}`);
    for (let sum = 0; sum <= 27; sum += 1) {
      assert.ok(generateRecipeCandidates(record, { discreteValue: sum }).length > 0, `配方${number} sum ${sum}`);
    }
    accepted.add(generateRecipeCandidates(record).join(" "));
  }
  assert.equal(accepted.size, RECIPE_BATCH_SIZE, "every recipe filters differently");
});

test("the committed files are what the generator writes", () => {
  for (const recipe of buildRecipeBatch()) {
    assert.deepEqual(readFileSync(join(RECIPE_BATCH_DIR, recipe.name)), Buffer.from(recipe.bytes), recipe.name);
  }
});

test("GBK encoding of the switch words round-trips", () => {
  const text = "真,假,12,\r\n";
  assert.deepEqual([...encodeGbk("真假")], [0xd5, 0xe6, 0xbc, 0xd9]);
  assert.equal(new TextDecoder("gbk").decode(encodeGbk(text)), text);
  assert.throws(() => encodeGbk("😀"), /GBK/);
});
