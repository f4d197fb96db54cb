// The console document as the program ships it: versioned assets, unique ids,
// no inline script, and every icon it uses backed by a file.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { APP_BUILD_VERSION } from "../../../src/shared/version.js";

const read = (path) => readFileSync(new URL(`../../../${path}`, import.meta.url), "utf8");
const html = read("src/index.html");
const css = read("src/ui/styles.css");
const BUILD_TAG = "?build=c262c6d8af4b";

test("the document names the build version and loads its assets with the build tag", () => {
  assert.equal(/<title>(.*)<\/title>/.exec(html)[1], `Zarn策略台 v${APP_BUILD_VERSION}`);
  assert.ok(html.includes(`href="ui/styles.css${BUILD_TAG}"`));
  assert.ok(html.includes(`<script type="module" src="app.js${BUILD_TAG}"></script>`));
  assert.equal(read("src/app.js").trim(), `import "./ui/app.js${BUILD_TAG}";`);
  assert.ok(html.includes('href="assets/icons/app-za.svg"'));
  assert.equal(/<script(?![^>]*\bsrc=)[^>]*>/.test(html), false, "no inline script: the content-security policy refuses it");
});

test("element ids are unique", () => {
  const ids = [...html.matchAll(/\sid="([^"]+)"/g)].map((match) => match[1]);
  assert.deepEqual(ids.filter((id, index) => ids.indexOf(id) !== index), []);
});

test("every icon class the document uses has a picture", () => {
  const used = new Set([...html.matchAll(/class="icon (i-[a-z0-9-]+)"/g)].map((match) => match[1]));
  const pictures = new Map([...css.matchAll(/\.(i-[a-z0-9-]+) \{ --icon: url\("\.\.\/assets\/icons\/([a-z0-9-]+\.svg)"\); \}/g)].map((match) => [match[1], match[2]]));
  for (const name of used) assert.ok(pictures.has(name), `${name} has no rule in styles.css`);
  for (const [name, file] of pictures) {
    const shipped = existsSync(new URL(`../../../node_modules/lucide-static/icons/${file}`, import.meta.url));
    assert.ok(shipped, `${name}: ${file} is not in lucide-static`);
  }
});
