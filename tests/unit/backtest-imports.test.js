// The backtest page's modules depend one way: no file of src/backtest/
// reaches itself again through its imports.
import test from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";

const FOLDER = new URL("../../src/backtest/", import.meta.url);
const IMPORT = /^\s*(?:import|export)\b[^;]*?\bfrom\s+["']\.\/([^"']+)["']/gms;

function importsOf(name) {
  const text = readFileSync(new URL(name, FOLDER), "utf8");
  return [...text.matchAll(IMPORT)].map((match) => match[1]);
}

// The first circle found, as the chain of files that closes it, or null.
function findCircle(graph) {
  const state = new Map();
  const path = [];
  function visit(name) {
    if (state.get(name) === "done") return null;
    if (state.get(name) === "open") return [...path.slice(path.indexOf(name)), name];
    state.set(name, "open");
    path.push(name);
    for (const next of graph.get(name) ?? []) {
      const circle = visit(next);
      if (circle) return circle;
    }
    path.pop();
    state.set(name, "done");
    return null;
  }
  for (const name of graph.keys()) {
    const circle = visit(name);
    if (circle) return circle;
  }
  return null;
}

test("the circle finder sees a circle and a clean chain", () => {
  assert.deepEqual(findCircle(new Map([["a.js", ["b.js"]], ["b.js", ["c.js"]], ["c.js", ["a.js"]]])), ["a.js", "b.js", "c.js", "a.js"]);
  assert.equal(findCircle(new Map([["a.js", ["b.js", "c.js"]], ["b.js", ["c.js"]], ["c.js", []]])), null);
});

test("no module of the backtest page imports itself back", () => {
  const files = readdirSync(FOLDER).filter((name) => name.endsWith(".js"));
  const graph = new Map(files.map((name) => [name, importsOf(name)]));
  assert.ok(graph.get("app.js").length > 3, "the import lines are read");
  const circle = findCircle(graph);
  assert.equal(circle, null, `import circle: ${circle?.join(" → ")}`);
});
