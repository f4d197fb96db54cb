// The backtest worker as the console starts it: a module worker in Chromium,
// loaded from the console's own files, compared with the page's own result.
import test from "node:test";
import assert from "node:assert/strict";
import { launchBrowser } from "./snapshot-harness.js";
import { startSourceServer } from "./source-server.js";

const startServer = () => startSourceServer({ pages: { "/blank.html": "<!doctype html><title>backtest</title>" } });

test("the module worker gives the calling thread's result for the same request", async (t) => {
  const server = await startServer();
  t.after(() => server.close());
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/blank.html`);

  const outcome = await page.evaluate(async () => {
    const { backtestStrategy, createSeededRandom } = await import("/shared/simulation.js");
    const { buildBacktestPayload } = await import("/shared/backtest-view.js");
    const { buildBacktestStrategy } = await import("/shared/backtest-strategy-catalog.js");
    const random = createSeededRandom(77);
    const draws = Array.from({ length: 1200 }, (_, index) => {
      const digits = [0, 0, 0].map(() => Math.floor(random() * 10));
      return { issue: String(300000 + index), digits, sum: digits[0] + digits[1] + digits[2], openTime: "" };
    });
    const strategy = buildBacktestStrategy("random-digit-set", { id: "w", play: "two", randomDigitCount: 4, ladder: "1 2 4" });
    const settings = { odds: { one: 9.8, two: 98, three: 980 } };
    const { summary, series, rows, numberFrequency } = buildBacktestPayload(backtestStrategy(strategy, draws, settings));

    const worker = new Worker("/ui/backtest-worker.js", { type: "module" });
    const answer = (request) =>
      new Promise((resolve, reject) => {
        worker.onmessage = (event) => resolve(event.data);
        worker.onerror = (event) => reject(new Error(event.message));
        worker.postMessage(request);
      });
    const response = await answer({ id: 5, strategy, draws, settings });
    const failure = await answer({ id: 6, strategy: { ...strategy, play: "four" }, draws, settings });
    worker.terminate();
    const { elapsedMs, ...rest } = response;
    return {
      same: JSON.stringify(rest) === JSON.stringify({ id: 5, ok: true, summary, series, rows, numberFrequency }),
      rounds: summary.rounds,
      elapsed: typeof elapsedMs === "number" && elapsedMs >= 0,
      failure,
    };
  });

  assert.equal(outcome.same, true);
  assert.equal(outcome.rounds, 1199);
  assert.equal(outcome.elapsed, true);
  assert.deepEqual(outcome.failure, { id: 6, ok: false, error: "随机位数集合的玩法无效" });
});
