import test from "node:test";
import assert from "node:assert/strict";
import {
  parseRecipeText,
  createRecipeRotationState,
  getCurrentRecipeSelection,
  getRecipeRotationPreview,
  advanceRecipeRotation,
} from "../../../src/shared/recipe.js";
import { recipeText } from "../../fixtures/recipe-text.js";

function rotationStrategy(groups, mode, numbers = groups.flat()) {
  return {
    id: "r",
    recipes: numbers.map((number) => parseRecipeText(recipeText(), { number, parsedAt: "2026-01-01T00:00:00.000Z" })),
    rotation: { groups, withinGroupMode: mode },
  };
}

// Plans and settles `rounds` rounds, settling each issue twice, and returns
// the recipe numbers each plan used.
function playRounds(strategy, rounds) {
  const runtime = { recipeRotation: createRecipeRotationState(strategy), pending: null };
  const used = [];
  for (let round = 1; round <= rounds; round += 1) {
    const selection = getCurrentRecipeSelection(strategy, runtime);
    used.push(selection.recipes.map((recipe) => recipe.number));
    runtime.pending = { recipeNumbers: used.at(-1) };
    const settlement = { issue: String(100 + round) };
    const next = advanceRecipeRotation(strategy, runtime, settlement);
    runtime.recipeRotation = next;
    assert.deepEqual(advanceRecipeRotation(strategy, runtime, { issue: ` ${settlement.issue} ` }), next, "second settlement");
    runtime.pending = null;
  }
  return { used, state: runtime.recipeRotation };
}

test("rotation: plans in sequence and union modes, each issue settled twice", () => {
  const cases = [
    { mode: "sequence", groups: [[1, 2], [3]], expected: [[1], [2], [3], [1], [2]] },
    { mode: undefined, groups: [[4], [2, 9, 7]], expected: [[4], [2], [9], [7], [4]] },
    { mode: "union", groups: [[1, 2], [3]], expected: [[1, 2], [3], [1, 2], [3]] },
  ];
  for (const item of cases) {
    const { used } = playRounds(rotationStrategy(item.groups, item.mode), item.expected.length);
    assert.deepEqual(used, item.expected, String(item.mode));
  }
});

test("rotation: the state after a settlement names the last and the next recipe", () => {
  const strategy = rotationStrategy([[1, 2], [3]], "sequence");
  assert.deepEqual(createRecipeRotationState(strategy), {
    groupIndex: 0,
    recipeIndex: 0,
    roundsInGroup: 0,
    roundsOnRecipe: 0,
    lastSettledIssue: "",
    lastRecipeNumber: null,
    lastGroupNumber: null,
    nextRecipeNumber: 1,
    nextGroupNumber: 1,
  });
  assert.equal(createRecipeRotationState({}).nextRecipeNumber, null);

  const { state } = playRounds(strategy, 2);
  assert.deepEqual(state, {
    groupIndex: 1,
    recipeIndex: 0,
    roundsInGroup: 0,
    roundsOnRecipe: 0,
    lastSettledIssue: "102",
    lastRecipeNumber: 2,
    lastGroupNumber: 1,
    nextRecipeNumber: 3,
    nextGroupNumber: 2,
  });
  const first = playRounds(strategy, 1).state;
  assert.equal(first.roundsInGroup, 1);

  // Without a pending plan the cursor's recipe counts as the one settled;
  // a settlement without an issue still moves the cursor.
  const moved = advanceRecipeRotation(strategy, { recipeRotation: state }, {});
  assert.equal(moved.lastRecipeNumber, 3);
  assert.equal(moved.groupIndex, 0);
  assert.equal(moved.lastSettledIssue, "");
});

test("rotation: a stored cursor is clamped and the preview looks past a pending plan", () => {
  const strategy = rotationStrategy([[5, 6], [7]], "sequence");
  const stored = { groupIndex: 9, recipeIndex: -3, roundsInGroup: "x", lastSettledIssue: 88 };
  const selection = getCurrentRecipeSelection(strategy, { recipeRotation: stored });
  assert.equal(selection.groupIndex, 1);
  assert.equal(selection.recipeIndex, 0);
  assert.deepEqual(selection.group, [7]);
  assert.equal(selection.rotation.roundsInGroup, 0);
  assert.equal(selection.rotation.lastSettledIssue, "88");
  assert.equal(selection.strategy.type, "recipe-rotation");

  const cursor = { groupIndex: 0, recipeIndex: 1 };
  const previews = [
    { runtime: { recipeRotation: cursor }, current: 6, nextGroup: 1, next: 6 },
    { runtime: { recipeRotation: cursor, pending: { id: "p" } }, current: 6, nextGroup: 2, next: 7 },
    { runtime: null, current: 5, nextGroup: 1, next: 5 },
  ];
  for (const item of previews) {
    const preview = getRecipeRotationPreview(strategy, item.runtime);
    assert.equal(preview.currentGroupNumber, 1);
    assert.equal(preview.currentRecipeNumber, item.current);
    assert.deepEqual(preview.currentRecipeNumbers, [5, 6]);
    assert.equal(preview.nextGroupNumber, item.nextGroup);
    assert.equal(preview.nextRecipeNumber, item.next);
  }
  const union = getRecipeRotationPreview(rotationStrategy([[5, 6], [7]], "union"), { recipeRotation: cursor, pending: {} });
  assert.deepEqual(
    { current: union.currentRecipeNumber, next: union.nextRecipeNumber, group: union.nextGroupNumber },
    { current: 5, next: 7, group: 2 },
  );
});

test("rotation: groups that name a recipe the strategy lacks, and strategies without recipes", () => {
  const strategy = rotationStrategy([[1, 2], [3, 4]], "union", [1, 2, 3]);
  assert.equal(getCurrentRecipeSelection(strategy, null).recipes.length, 2);
  const onSecondGroup = { recipeRotation: { groupIndex: 1 } };
  assert.throws(() => getCurrentRecipeSelection(strategy, onSecondGroup), { message: /配方4/ });
  for (const call of [getCurrentRecipeSelection, getRecipeRotationPreview, advanceRecipeRotation]) {
    assert.throws(() => call({ recipes: [] }, null, {}), { message: "组码轮换至少需要 1 份配方" });
  }
});
