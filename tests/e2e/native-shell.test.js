// Starts the real program under Xvfb with a test page from its embedded
// files, and checks the command channel, the content-security policy, the
// backtest worker, the console's own start page and the single-instance guard.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { APP_BUILD_VERSION } from "../../src/shared/version.js";
import { HANG_GUARD_MS, binary, startProgram } from "./program-harness.js";

const APP_FOLDER = "com.tavix.zarn.unified.desktop";

function waitFor(check, what) {
  return new Promise((resolve, reject) => {
    const limit = Date.now() + HANG_GUARD_MS;
    const poll = () => {
      if (check()) return resolve();
      if (Date.now() > limit) return reject(new Error(`gave up waiting for ${what}`));
      setTimeout(poll, 50);
    };
    poll();
  });
}

// A folder removed after the test.
function scratchFolder(t, prefix) {
  const folder = mkdtempSync(path.join(os.tmpdir(), prefix));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  return folder;
}

let program;
let env;
const nextReport = (match) => program.nextReport(match);
const programPids = () => program.programPids();

before(() => {
  program = startProgram({
    page: "e2e/invoke.html",
    // The web view's cache folder as an earlier run leaves it (not private).
    prepareHome: (home) => mkdirSync(path.join(home, "cache", APP_FOLDER), { recursive: true, mode: 0o755 }),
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

test("the console's backtest worker starts as a module worker and answers", async () => {
  const r = await nextReport((report) => "worker" in report);
  assert.deepEqual(r.worker, { ok: true, value: { id: 9, ok: true, rounds: 11 } });
});

test("the console's start page loads without an uncaught error, rejection or refused resource", async (t) => {
  const startPage = startProgram({});
  t.after(() => startPage.stop());
  const r = await startPage.nextReport((report) => "pageLoaded" in report);
  assert.equal(r.pageLoaded, "quend://localhost/index.html?profile=page-new-home&slot=main");
  assert.deepEqual(r.pageErrors, []);
});

test("a second launch, whatever its session runtime folder, raises the running copy and ends with 0", async (t) => {
  await nextReport((report) => "infoBefore" in report);
  const { pid } = program.display();
  const mainWindow = program.xdotool("search", "--onlyvisible", "--pid", String(pid));
  const rootWindow = program.xdotool("search", "--maxdepth", "0", "--name", "");
  const notices = () => program.reports.filter((report) => report.secondInstance === true).length;
  const privateRuntime = scratchFolder(t, "zarn-e2e-runtime-");
  for (const launchEnv of [env, { ...env, XDG_RUNTIME_DIR: privateRuntime }]) {
    program.xdotool("windowfocus", "--sync", rootWindow);
    assert.notEqual(program.xdotool("getwindowfocus"), mainWindow);
    const before = notices();
    const second = program.launchBeside(launchEnv, ["--ignored-argument"]);
    assert.equal(second.status, 0, second.stderr);
    await waitFor(() => notices() === before + 1, "the running copy to hear the launch");
    await waitFor(() => program.xdotool("getwindowfocus") === mainWindow, "the running copy's window to take the focus");
    assert.deepEqual(programPids(), [pid]);
  }
});

test("a copy that cannot set up its instance guard does not run the console", async (t) => {
  await nextReport((report) => "infoBefore" in report);
  const home = scratchFolder(t, "zarn-e2e-");
  const dataHome = path.join(home, "data");
  // Something that is not a folder where the guard keeps its lock.
  mkdirSync(path.join(dataHome, APP_FOLDER), { recursive: true });
  writeFileSync(path.join(dataHome, APP_FOLDER, "instance"), "");
  const refused = program.launchBeside({ ...env, HOME: home, XDG_DATA_HOME: dataHome });
  assert.equal(refused.status, 1);
  assert.match(refused.stderr, /single-instance guard unavailable/);
  assert.doesNotMatch(refused.stdout, /^E2E /m);
});
