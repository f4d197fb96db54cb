// One round-engine tick (a draw in, settlements, risk rules, next plans) for
// a workspace of 50 enabled strategies of every type, on a young workspace
// and on one whose strategy histories are full (400 settled rounds). The aim
// is well under 5 ms a tick.
import { performance } from "node:perf_hooks";
import { addOfflineDraw, createOfflineState, setOfflineEngineRunning } from "../src/offline/engine.js";
import { parseRecipeText } from "../src/shared/recipe.js";
import { recipeText } from "../tests/fixtures/recipe-text.js";
import { BrowserStorage, DesktopController } from "../src/core/desktop-controller.js";
import { createUnifiedState } from "../src/core/workspace.js";
import { drawSequence, largeStrategies, runningEngineState } from "../tests/e2e/pages/large-workspace.js";

const recipes = [1, 2, 3].map((number) =>
  parseRecipeText(recipeText({ sumLower: String(4 * number), sumUpper: String(4 * number + 9) }), {
    number,
    parsedAt: "2026-01-01T00:00:00.000Z",
  }),
);

const engine = { addOfflineDraw, createOfflineState, setOfflineEngineRunning };
const strategies = (count) => largeStrategies(count, recipes);
const nextDraw = drawSequence();

function measure(label, state, ticks) {
  const times = [];
  let current = state;
  for (let index = 0; index < ticks; index += 1) {
    const draw = nextDraw();
    const started = performance.now();
    current = addOfflineDraw(current, draw);
    times.push(performance.now() - started);
  }
  times.sort((a, b) => a - b);
  const mean = times.reduce((sum, time) => sum + time, 0) / times.length;
  const at = (share) => times[Math.min(times.length - 1, Math.floor(share * times.length))];
  const pending = Object.values(current.runtimes).filter((runtime) => runtime.pending).length;
  console.log(
    `engine tick ${label.padEnd(40)} mean ${mean.toFixed(3)} ms  median ${at(0.5).toFixed(3)} ms  p95 ${at(0.95).toFixed(3)} ms` +
      `  (${ticks} ticks, ${pending} plans pending after the last)`,
  );
  return current;
}

const runningWorkspace = (list) => runningEngineState(engine, list, nextDraw);

console.log("target: one tick of 50 enabled strategies well under 5 ms");

// Small plans only (no type that bets hundreds of codes): mostly the engine's own work.
const smallKinds = new Set(["follow-size", "follow-parity", "custom-set", "exclude-random"]);
const small = strategies(200).filter((strategy) => smallKinds.has(strategy.type) && !strategy.monitorEnabled).slice(0, 50);
measure("50 small-plan strategies, young", runningWorkspace(small), 30);

let state = measure("50 strategies, young", runningWorkspace(strategies(50)), 30);
for (let index = 0; index < 400; index += 1) state = addOfflineDraw(state, nextDraw());
measure("50 strategies, full histories", state, 30);

// The young figures above include the compiler warming up in a fresh
// process; a console that has been running for a while meets young
// workspaces with warm code.
measure("50 small-plan strategies, young (warm)", runningWorkspace(small), 30);
measure("50 strategies, young (warm)", runningWorkspace(strategies(50)), 30);

// The same tick driven through the desktop controller, as the console runs
// it: a draw in through the serial queue, the dispatch pass and the save of
// the workspace to a local storage that keeps JSON texts.
async function measureController(label, offline, ticks) {
  const texts = new Map();
  const localStorage = {
    getItem: (key) => (texts.has(key) ? texts.get(key) : null),
    setItem: (key, text) => texts.set(key, String(text)),
    removeItem: (key) => texts.delete(key),
  };
  const workspace = { ...createUnifiedState({ profileId: "page-3" }), offline };
  const storage = new BrowserStorage(localStorage);
  await storage.set("zarn-unified-desktop:main:profile:page-3", workspace);
  const controller = new DesktopController({ storage });
  await controller.load("page-3");
  const times = [];
  for (let index = 0; index < ticks; index += 1) {
    const draw = nextDraw();
    const started = performance.now();
    await controller.applyDraw(draw);
    times.push(performance.now() - started);
  }
  times.sort((a, b) => a - b);
  const mean = times.reduce((sum, time) => sum + time, 0) / times.length;
  const text = texts.get("zarn-unified-desktop:main:profile:page-3") ?? "";
  console.log(
    `controller tick ${label.padEnd(36)} mean ${mean.toFixed(3)} ms  median ${times[Math.floor(times.length / 2)].toFixed(3)} ms` +
      `  (${ticks} ticks, saved workspace ${(text.length / 1e6).toFixed(1)} MB)`,
  );
}

await measureController("50 strategies, full histories", state, 10);
