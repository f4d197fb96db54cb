import test from "node:test";
import assert from "node:assert/strict";
import { Worker } from "node:worker_threads";
import { once } from "node:events";
import { backtestStrategy, createSeededRandom } from "../../src/shared/simulation.js";
import { buildBacktestPayload } from "../../src/shared/backtest-view.js";
import { buildBacktestStrategy } from "../../src/shared/backtest-strategy-catalog.js";

const workerUrl = new URL("../../src/ui/backtest-worker.js", import.meta.url).href;
const shimUrl = new URL("../fixtures/backtest/worker-shim.js", import.meta.url);

function randomDraws(count, seed) {
  const random = createSeededRandom(seed);
  return Array.from({ length: count }, (_, index) => {
    const digits = [0, 0, 0].map(() => Math.floor(random() * 10));
    return { issue: String(500000 + index), digits, sum: digits[0] + digits[1] + digits[2], openTime: "" };
  });
}

async function startWorker() {
  const worker = new Worker(shimUrl, { workerData: { workerUrl } });
  const [ready] = await once(worker, "message");
  assert.deepEqual(ready, { ready: true });
  return worker;
}

async function ask(worker, request) {
  worker.postMessage(request);
  const [response] = await once(worker, "message");
  return response;
}

function inThread(strategy, draws, settings) {
  const { summary, series, rows, numberFrequency } = buildBacktestPayload(backtestStrategy(strategy, draws, settings));
  return { summary, series, rows, numberFrequency };
}

test("the worker answers each request as the calling thread computes it", async (t) => {
  const worker = await startWorker();
  t.after(() => worker.terminate());
  const draws = randomDraws(1500, 11);
  const settings = { odds: { one: 9.8, two: 98, three: 980 }, payoutMode: "gross" };
  const strategies = [
    buildBacktestStrategy("random-subset", { id: "a", play: "three", randomCodeCount: 200, ladder: "1 2 4 8" }),
    buildBacktestStrategy("exclude-random", { id: "b", excludeLastDrawDigit: true, ladder: "1 3" }),
    buildBacktestStrategy("trend-monitor", { id: "c", play: "two", codes: "12 34 56", threshold: 40 }),
  ];
  for (const [index, strategy] of strategies.entries()) {
    const response = await ask(worker, { id: index + 1, strategy, draws, settings });
    const { id, ok, elapsedMs, ...payload } = response;
    assert.equal(id, index + 1);
    assert.equal(ok, true);
    assert.ok(elapsedMs >= 0);
    assert.deepEqual(payload, inThread(strategy, draws, settings), strategy.type);
    assert.equal(payload.rows.length, Math.min(1000, payload.summary.rounds));
    assert.ok(payload.summary.rounds > 100);
  }
});

test("the worker reports a failed backtest under the request's id", async (t) => {
  const worker = await startWorker();
  t.after(() => worker.terminate());
  const strategy = buildBacktestStrategy("exclude-random", { excludeLastDrawDigit: true });
  const draws = [...randomDraws(3, 2), { issue: "9", digits: [] }, ...randomDraws(2, 5)];
  assert.deepEqual(await ask(worker, { id: "x", strategy, draws }), {
    id: "x",
    ok: false,
    error: "随机排除一号缺少上期本位号码",
  });
  const empty = await ask(worker, null);
  assert.equal(empty.ok, true);
  assert.equal(empty.id, undefined);
  assert.equal(empty.summary.stopReason, "至少需要两期开奖");
});
