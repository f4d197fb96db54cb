import test from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { composePageScript } from "../../../native/tools/compose-page-script.js";

function folderWith(files) {
  const dir = mkdtempSync(path.join(tmpdir(), "page-scripts-"));
  for (const [name, text] of Object.entries(files)) writeFileSync(path.join(dir, name), text);
  return pathToFileURL(`${dir}/`);
}

test("include lines are replaced by the shared file's text, once per line, one level deep", () => {
  const dir = folderWith({
    "rules.js": "const rule = 1;\n\n",
    "script.js": '(() => {\n  // @include rules.js\n  return rule; // @include rules.js stays a comment here\n})()',
    "nested.js": "// @include script.js\n",
    "twice.js": "// @include rules.js\n// @include rules.js\n",
  });
  assert.equal(composePageScript("script.js", dir), "(() => {\nconst rule = 1;\n  return rule; // @include rules.js stays a comment here\n})()");
  assert.equal(composePageScript("twice.js", dir), "const rule = 1;\nconst rule = 1;\n");
  assert.throws(() => composePageScript("nested.js", dir), /may not include another/);
  assert.throws(() => composePageScript("missing.js", dir), /ENOENT/);
});

test("the page scripts compose into scripts that parse", () => {
  for (const [name, wrap] of [
    ["dom-snapshot.js", (text) => text],
    ["executor.js", (text) => `(async () => { const payload = {};\n${text}\n})`],
    ["execution-wrapper.js", (text) => `(${text})`],
    ["order-request-hook.js", (text) => text],
  ]) {
    const text = composePageScript(name);
    assert.doesNotMatch(text, /^\s*\/\/ @include /m, name);
    assert.doesNotThrow(() => new Function(`return ${wrap(text)};`), name);
  }
});
