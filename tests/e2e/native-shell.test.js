// Starts the real program under Xvfb with a test page from its embedded
// files, and checks the command channel, the content-security policy and the
// single-instance guard.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { APP_BUILD_VERSION } from "../../src/shared/version.js";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const binary = path.join(root, "build/native/zarn-console-e2e");
const HANG_GUARD_MS = 60_000; // only ends a run that would otherwise hang

let home;
let env;
let app;
const reports = [];
const waiters = [];

function onReport(line) {
  const report = JSON.parse(line);
  reports.push(report);
  for (const waiter of [...waiters]) {
    if (waiter.match(report)) {
      waiters.splice(waiters.indexOf(waiter), 1);
      waiter.resolve(report);
    }
  }
}

function nextReport(match) {
  const found = reports.find(match);
  if (found) return Promise.resolve(found);
  return new Promise((resolve, reject) => {
    const waiter = { match, resolve };
    waiters.push(waiter);
    setTimeout(() => reject(new Error("no report from the program")), HANG_GUARD_MS).unref();
  });
}

// Processes of our binary started with this test's private folders.
function programPids() {
  const pids = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) !== binary) continue;
      const environ = readFileSync(`/proc/${entry}/environ`, "utf8").split("\0");
      if (environ.includes(`HOME=${env.HOME}`)) pids.push(Number(entry));
    } catch {
      // the process ended while we looked
    }
  }
  return pids;
}

before(async () => {
  assert.ok(existsSync(binary), `${binary} is missing: run make native first`);
  home = mkdtempSync(path.join(os.tmpdir(), "zarn-e2e-"));
  env = {
    PATH: process.env.PATH,
    HOME: home,
    // No XDG_RUNTIME_DIR, as under a plain `xvfb-run` without a desktop
    // session: the instance guard then shares the cache folder's parent with
    // the web view's data and must still hold.
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_CACHE_HOME: path.join(home, "cache"),
    XDG_CONFIG_HOME: path.join(home, "config"),
    ZARN_E2E_PAGE: "e2e/invoke.html",
  };
  // The web view's cache folder as an earlier run leaves it (not private).
  mkdirSync(path.join(home, "cache", "com.tavix.zarn.unified.desktop"), { recursive: true, mode: 0o755 });
  app = spawn("xvfb-run", ["-a", binary], { env, stdio: ["ignore", "pipe", "pipe"] });
  app.exited = new Promise((resolve) => app.on("exit", resolve));
  let pending = "";
  app.stdout.setEncoding("utf8");
  app.stdout.on("data", (chunk) => {
    pending += chunk;
    let end;
    while ((end = pending.indexOf("\n")) >= 0) {
      const line = pending.slice(0, end);
      pending = pending.slice(end + 1);
      if (line.startsWith("E2E ")) onReport(line.slice(4));
    }
  });
  app.stderr.resume();
});

after(async () => {
  for (const pid of programPids()) process.kill(pid, "SIGTERM");
  if (app && app.exitCode === null) await app.exited;
  rmSync(home, { recursive: true, force: true });
});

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

test("a second launch exits 0, raises the running copy and leaves one process", async () => {
  await nextReport((report) => "infoBefore" in report);
  const second = spawnSync(binary, ["--ignored-argument"], { env, timeout: HANG_GUARD_MS });
  assert.equal(second.status, 0);
  await nextReport((report) => report.secondInstance === true);
  assert.equal(programPids().length, 1);
});
