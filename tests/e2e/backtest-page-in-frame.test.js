// The backtest page's number filter in the real program's web view, framed
// as the console frames it: the candidates reach the framing page from the
// program's own origin, in the shape the console accepts.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startProgram } from "./program-harness.js";

test("the framed number filter posts its candidates to the framing page from the program's origin", async (t) => {
  const program = startProgram({ page: "e2e/backtest-page-frame.html" });
  t.after(() => program.stop());
  const r = await program.nextReport((report) => report.filterFrame === true);
  assert.deepEqual(r, {
    filterFrame: true,
    ownOrigin: "quend://localhost",
    origin: "quend://localhost",
    fromFrame: true,
    type: "zarn:backtest-filter-result",
    candidateCount: 100,
    firstCodes: ["00", "01", "02"],
    play: "two",
    pair: "back",
    status: "已生成 100 注 二定·十个号码，并自动作为本次号码。",
    pageErrors: [],
  });
});
