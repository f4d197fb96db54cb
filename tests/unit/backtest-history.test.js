import test from "node:test";
import assert from "node:assert/strict";
import { createBacktestHistory } from "../../src/ui/backtest-history.js";
import { DRAW_HISTORY_STORAGE_KEY } from "../../src/ui/backtest-state.js";

function memoryStorage() {
  const values = new Map();
  return { values, get: async (key) => values.get(key), set: async (key, value) => void values.set(key, value) };
}

// Pages of 200 draws, newest first from issue 100000; the third read fails.
function failingThirdPage() {
  let reads = 0;
  return async ({ fromIssue }) => {
    reads += 1;
    if (reads === 3) throw new Error("官网请求失败");
    const top = fromIssue ? Number(fromIssue) : 100000;
    const list = Array.from({ length: 200 }, (_, i) => ({ issue: String(top - i), digits: [1, 2, 3] }));
    return { list, hasMore: true, nextFromIssue: String(top - 200) };
  };
}

test("a sync that fails part-way keeps and saves the pages it already read; the next one goes on from them", async () => {
  const storage = memoryStorage();
  const history = createBacktestHistory({ storage, fetchPage: failingThirdPage() });
  await history.load();
  assert.deepEqual(history.describe(), { count: 0, latestIssue: "", earliestIssue: "" });
  await assert.rejects(history.sync({ targetCount: 5000 }), /官网请求失败/);
  assert.equal(history.draws().length, 400);
  assert.equal(history.draws()[0].issue, "100000");
  assert.equal(storage.values.get(DRAW_HISTORY_STORAGE_KEY).length, 400);
  assert.equal(history.syncing(), false);
  assert.deepEqual(history.describe(), { count: 400, latestIssue: "100000", earliestIssue: "99601" });

  await history.sync({ targetCount: 600 });
  assert.deepEqual(history.describe(), { count: 600, latestIssue: "100000", earliestIssue: "99401" });
});
