// Times the console's backtest in the program's own web view (JavaScriptCore):
// the two 1,000-code cases over 10,000 and 100,000 draws in the console's
// backtest worker, through the console's worker client; and the draw
// history of 100,000 draws merged, saved to IndexedDB and read back. One
// report per run, for bench/backtest-webview.bench.js.
import { report } from "./report.js";
import { createSeededRandom } from "../shared/simulation.js";
import { buildBacktestStrategy } from "../shared/backtest-strategy-catalog.js";
import { mergeHistoryDraws } from "../shared/draw-history.js";
import { IndexedDbStorage } from "../core/profile-store.js";
import { createBacktestWorkerClient, createModuleWorker } from "../ui/backtest-worker-client.js";
import { WORKER_CASES, WORKER_RUNS, WORKER_SIZES, benchDraws } from "./backtest-inputs.js";

try {
  report({ probe: "origin", windowOrigin: window.origin, locationOrigin: location.origin, userAgent: navigator.userAgent });
  const client = createBacktestWorkerClient({ createWorker: () => createModuleWorker(new URL("../ui/backtest-worker.js", import.meta.url)) });
  const draws = benchDraws(Math.max(...WORKER_SIZES), createSeededRandom);
  for (const { type, input } of WORKER_CASES) {
    const strategy = buildBacktestStrategy(type, input);
    await client.run({ strategy, draws: draws.slice(0, 2000), settings: {} }); // warm-up
    for (const size of WORKER_SIZES) {
      for (let run = 0; run < WORKER_RUNS; run += 1) {
        const started = performance.now();
        const answer = await client.run({ strategy, draws: draws.slice(0, size), settings: {} });
        const roundTripMs = performance.now() - started;
        report({ probe: "worker", type, size, run, workerMs: answer.elapsedMs, roundTripMs, rounds: answer.summary.rounds, net: answer.summary.net });
      }
    }
  }
  client.terminate();

  const copies = draws.map((draw) => ({ ...draw, digits: [...draw.digits] }));
  let started = performance.now();
  const merged = mergeHistoryDraws(copies, []);
  const mergeMs = performance.now() - started;
  const storage = new IndexedDbStorage({ legacyStorage: null, databaseName: "zarn-bench-history" });
  started = performance.now();
  await storage.set("zarn.draw-history.v1", merged);
  const saveMs = performance.now() - started;
  started = performance.now();
  const back = await storage.get("zarn.draw-history.v1");
  const readMs = performance.now() - started;
  started = performance.now();
  mergeHistoryDraws(back, []);
  const loadMergeMs = performance.now() - started;
  const jsonCharacters = JSON.stringify(merged).length;
  report({ probe: "history", count: back.length, mergeMs, saveMs, readMs, loadMergeMs, jsonCharacters });
} catch (error) {
  report({ probe: "error", message: String(error?.stack ?? error) });
}
