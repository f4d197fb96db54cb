// The number filter's message reaches the console in the program's own web
// view as the backtest tab expects it: from the frame's window, with the
// console's own origin (a custom scheme, where an opaque "null" origin would
// make the tab ignore every filter result).
import { after, test } from "node:test";
import assert from "node:assert/strict";
import { startProgram } from "./program-harness.js";

let program;

after(async () => {
  await program?.stop();
});

test("a frame of the console's origin posts a filter result that passes the tab's origin and source checks", async () => {
  program = startProgram({ page: "e2e/filter-frame.html" });
  const result = await program.nextReport((report) => report.probe === "filter-frame");
  assert.equal(result.received, true, JSON.stringify(result));
  assert.equal(result.windowOrigin, "quend://localhost");
  assert.equal(result.eventOrigin, result.windowOrigin);
  assert.equal(result.fromFrame, true);
  assert.equal(result.type, "zarn:backtest-filter-result");
});
