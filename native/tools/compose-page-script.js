// Page scripts are plain text evaluated in a platform page, so they cannot
// import one another. Shared rules live in a file of their own, a long script
// (the page executor) keeps each of its sections in a file of its own, and a
// line "// @include <file>" in a page script is replaced by that file's text
// from the same folder. The native build embeds the composed text; the tests and
// benchmarks evaluate the same text.
//
//   node native/tools/compose-page-script.js <page script>   prints it composed
import { readFileSync } from "node:fs";
import { pathToFileURL } from "node:url";
import path from "node:path";

export const PAGE_SCRIPTS_DIR = new URL("../page-scripts/", import.meta.url);

const INCLUDE_LINE = /^[ \t]*\/\/ @include ([\w.-]+)[ \t]*$/m;
const INCLUDE_LINES = new RegExp(INCLUDE_LINE.source, "gm");

function readScript(name, dir) {
  return readFileSync(new URL(name, dir), "utf8");
}

// Included files are taken as they are: one level, no include inside them.
export function composePageScript(name, dir = PAGE_SCRIPTS_DIR) {
  return readScript(name, dir).replace(INCLUDE_LINES, (line, included) => {
    const text = readScript(included, dir);
    if (INCLUDE_LINE.test(text)) throw new Error(`${included}: an included file may not include another`);
    return text.trimEnd();
  });
}

if (process.argv[1] && import.meta.url === pathToFileURL(path.resolve(process.argv[1])).href) {
  const name = process.argv[2];
  if (!name) {
    process.stderr.write("usage: compose-page-script.js <page script>\n");
    process.exit(2);
  }
  process.stdout.write(composePageScript(name));
}
