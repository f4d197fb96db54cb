// The backtest where the console runs it: the program's own web view
// (JavaScriptCore) under Xvfb, in the console's backtest worker, beside the
// same backtests in node (V8). Custom-set and trend-monitor at 1,000 codes
// over 10,000 and 100,000 draws; plus the draw history of 100,000 draws
// merged, saved to IndexedDB and read back in the web view.
import { existsSync } from "node:fs";
import os from "node:os";
import { performance } from "node:perf_hooks";
import { binary, startProgram } from "../tests/e2e/program-harness.js";
import { probeReport } from "../tests/e2e/console-probe.js";
import { backtestStrategy, createSeededRandom } from "../src/shared/simulation.js";
import { buildBacktestPayload } from "../src/shared/backtest-view.js";
import { buildBacktestStrategy } from "../src/shared/backtest-strategy-catalog.js";
import { WORKER_CASES, WORKER_RUNS, WORKER_SIZES, benchDraws } from "../tests/e2e/pages/backtest-inputs.js";

if (!existsSync(binary)) {
  console.log(`backtest in the web view: ${binary} is missing (make native builds it)`);
  process.exit(0);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const seconds = (ms) => `${(ms / 1000).toFixed(2)} s`;

// The same backtests in node, timed as the worker times itself.
function nodeFigures() {
  const draws = benchDraws(Math.max(...WORKER_SIZES), createSeededRandom);
  const figures = new Map();
  for (const { type, input } of WORKER_CASES) {
    const strategy = buildBacktestStrategy(type, input);
    buildBacktestPayload(backtestStrategy(strategy, draws.slice(0, 2000), {}));
    for (const size of WORKER_SIZES) {
      const runs = [];
      for (let run = 0; run < WORKER_RUNS; run += 1) {
        const started = performance.now();
        const payload = buildBacktestPayload(backtestStrategy(strategy, draws.slice(0, size), {}));
        runs.push({ ms: performance.now() - started, net: payload.summary.net });
      }
      figures.set(`${type} ${size}`, runs);
    }
  }
  return figures;
}

console.log(`machine load average ${os.loadavg()[0].toFixed(1)} on ${os.cpus().length} cores; median of ${WORKER_RUNS} runs each`);
const program = startProgram({ page: "e2e/backtest-bench.html" });
try {
  const next = (match) => probeReport(program, match);
  const origin = await next((report) => report.probe === "origin");
  console.log(`web view: ${origin.userAgent}; window.origin ${origin.windowOrigin}, location.origin ${origin.locationOrigin}`);
  const inWebView = [];
  for (const { type } of WORKER_CASES) {
    for (const size of WORKER_SIZES) {
      const runs = [];
      for (let run = 0; run < WORKER_RUNS; run += 1) {
        runs.push(await next((report) => report.probe === "worker" && report.type === type && report.size === size && report.run === run));
      }
      inWebView.push({ type, size, runs });
    }
  }
  const history = await next((report) => report.probe === "history");
  await program.stop();

  const inNode = nodeFigures();
  console.log("case                 draws   web view worker  (round trip)   node      same net");
  for (const { type, size, runs } of inWebView) {
    const node = inNode.get(`${type} ${size}`);
    const same = runs.every((run, index) => run.net === node[index].net);
    console.log([
      `${type} x1000`.padEnd(19),
      String(size).padStart(7),
      seconds(median(runs.map((run) => run.workerMs))).padStart(16),
      `(${seconds(median(runs.map((run) => run.roundTripMs)))})`.padStart(13),
      seconds(median(node.map((run) => run.ms))).padStart(9),
      String(same).padStart(11),
    ].join(" "));
  }
  console.log(
    `history of ${history.count} draws in the web view (${(history.jsonCharacters / 1e6).toFixed(1)} M characters as JSON): ` +
      `merge ${Math.round(history.mergeMs)} ms, IndexedDB save ${Math.round(history.saveMs)} ms, read ${Math.round(history.readMs)} ms, ` +
      `merge on load ${Math.round(history.loadMergeMs)} ms`,
  );
  console.log("targets: trend monitor at 1,000 codes, 100,000 draws under 5 s and 10,000 under 0.5 s");
} finally {
  await program.stop();
}

