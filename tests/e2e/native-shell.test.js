// Starts the real program under Xvfb with a test page from its embedded
// files, and checks the command channel, the content-security policy and the
// single-instance guard.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { APP_BUILD_VERSION } from "../../src/shared/version.js";
import { HANG_GUARD_MS, binary, startProgram } from "./program-harness.js";

let program;
let env;
const nextReport = (match) => program.nextReport(match);
const programPids = () => program.programPids();

before(() => {
  program = startProgram({
    page: "e2e/invoke.html",
    // The web view's cache folder as an earlier run leaves it (not private).
    prepareHome: (home) => mkdirSync(path.join(home, "cache", "com.tavix.zarn.unified.desktop"), { recursive: true, mode: 0o755 }),
  });
  env = program.env;
});

after(() => program?.stop());

test("an embedded page reaches the commands through __QUEND__", async () => {
  const r = await nextReport((report) => "infoBefore" in report);
  assert.equal(r.location, "quend://localhost/e2e/invoke.html");
  assert.equal(r.apiPresent, true);
  assert.deepEqual(r.infoBefore, { ok: false, error: "请先阅读并同意最终用户许可协议" });
  assert.deepEqual(r.acceptMissing, {
    ok: false,
    error: "invalid args `agreed` for command `accept_eula`: command accept_eula missing required key agreed",
  });
  assert.deepEqual(r.accept, { ok: true, value: { accepted: true, scope: "process", source: "local-mock" } });
  assert.deepEqual(r.infoAfter, {
    ok: true,
    value: { build: APP_BUILD_VERSION, product: "zarn-unified-desktop-console", source: "native" },
  });
  assert.deepEqual(r.infoKeys, ["build", "product", "source"]);
  assert.deepEqual(r.unknown, { ok: false, error: "Command App_info not found" });
  assert.equal(r.missingFile, 404);
});

test("the recipe batch is read from beside the program", async () => {
  const r = await nextReport((report) => "recipes" in report);
  assert.deepEqual(r.recipes, {
    keys: ["files", "ok", "source"],
    numbers: Array.from({ length: 30 }, (_, i) => i + 1),
    emptyFiles: 0,
    source: path.join(path.dirname(binary), "resources", "recipes"),
  });
});

test("the content-security policy blocks inline scripts and plain-http fetches", async () => {
  const r = await nextReport((report) => "infoBefore" in report);
  assert.equal(r.inlineScriptRan, false);
  assert.equal(r.inlineStyleApplied, true);
  assert.equal(r.httpFetch.ok, false);
  assert.ok(r.violations.includes("connect-src"));
});

test("a second launch exits 0, raises the running copy and leaves one process", async () => {
  await nextReport((report) => "infoBefore" in report);
  const second = spawnSync(binary, ["--ignored-argument"], { env, timeout: HANG_GUARD_MS });
  assert.equal(second.status, 0);
  await nextReport((report) => report.secondInstance === true);
  assert.equal(programPids().length, 1);
});
