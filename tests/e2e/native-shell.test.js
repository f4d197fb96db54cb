// Starts the real program under Xvfb and checks, through what its pages
// report: the command channel, the content-security policy, the backtest
// worker, the console's own start page and the single-instance guard.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { APP_BUILD_VERSION } from "../../src/shared/version.js";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const binary = path.join(root, "build/native/zarn-console-e2e");
const APP_FOLDER = "com.tavix.zarn.unified.desktop";
const HANG_GUARD_MS = 60_000; // only ends a run that would otherwise hang

const homes = [];
const programs = [];

// A private home with the XDG folders inside it, as under a plain `xvfb-run`
// without a desktop session (no XDG_RUNTIME_DIR).
function freshHome(page) {
  const home = mkdtempSync(path.join(os.tmpdir(), "zarn-e2e-"));
  homes.push(home);
  const env = {
    PATH: process.env.PATH,
    HOME: home,
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_CACHE_HOME: path.join(home, "cache"),
    XDG_CONFIG_HOME: path.join(home, "config"),
  };
  if (page) env.ZARN_E2E_PAGE = page;
  return env;
}

function waitFor(check, what) {
  return new Promise((resolve, reject) => {
    const limit = Date.now() + HANG_GUARD_MS;
    const poll = () => {
      const value = check();
      if (value) return resolve(value);
      if (Date.now() > limit) return reject(new Error(`gave up waiting for ${what}`));
      setTimeout(poll, 50);
    };
    poll();
  });
}

// One copy of the program on a display of its own, with what its pages report.
class Program {
  constructor(env) {
    this.env = env;
    this.reports = [];
    this.process = spawn("xvfb-run", ["-a", binary], { env, stdio: ["ignore", "pipe", "pipe"] });
    this.exited = new Promise((resolve) => this.process.on("exit", resolve));
    let pending = "";
    this.process.stdout.setEncoding("utf8");
    this.process.stdout.on("data", (chunk) => {
      pending += chunk;
      let end;
      while ((end = pending.indexOf("\n")) >= 0) {
        const line = pending.slice(0, end);
        pending = pending.slice(end + 1);
        if (line.startsWith("E2E ")) this.reports.push(JSON.parse(line.slice(4)));
      }
    });
    this.process.stderr.resume();
    programs.push(this);
  }

  report(match) {
    return waitFor(() => this.reports.find(match), "a report from the program");
  }

  count(match) {
    return this.reports.filter(match).length;
  }

  // Processes of our binary started with this copy's home.
  pids() {
    const pids = [];
    for (const entry of readdirSync("/proc")) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        if (readlinkSync(`/proc/${entry}/exe`) !== binary) continue;
        const environ = readFileSync(`/proc/${entry}/environ`, "utf8").split("\0");
        if (environ.includes(`HOME=${this.env.HOME}`)) pids.push(Number(entry));
      } catch {
        // the process ended while we looked
      }
    }
    return pids;
  }

  // The display that xvfb-run gave this copy.
  display() {
    const [pid] = this.pids();
    const environ = readFileSync(`/proc/${pid}/environ`, "utf8").split("\0");
    const value = (name) => environ.find((line) => line.startsWith(`${name}=`))?.slice(name.length + 1);
    return { pid, DISPLAY: value("DISPLAY"), XAUTHORITY: value("XAUTHORITY") };
  }

  // Another launch of the program on this copy's display.
  launchBeside(env, args = []) {
    const { DISPLAY, XAUTHORITY } = this.display();
    return spawnSync(binary, args, {
      env: { ...env, DISPLAY, XAUTHORITY },
      encoding: "utf8",
      timeout: HANG_GUARD_MS,
      killSignal: "SIGKILL",
    });
  }

  xdotool(...args) {
    const { DISPLAY, XAUTHORITY } = this.display();
    const run = spawnSync("xdotool", args, { env: { PATH: process.env.PATH, DISPLAY, XAUTHORITY }, encoding: "utf8" });
    assert.equal(run.status, 0, `xdotool ${args.join(" ")}: ${run.stderr}`);
    return run.stdout.trim();
  }

  async stop() {
    for (const pid of this.pids()) process.kill(pid, "SIGTERM");
    if (this.process.exitCode === null) await this.exited;
  }
}

let app;

before(() => {
  assert.ok(existsSync(binary), `${binary} is missing: run make native first`);
  const env = freshHome("e2e/invoke.html");
  // The web view's cache folder as an earlier run leaves it (not private).
  mkdirSync(path.join(env.XDG_CACHE_HOME, APP_FOLDER), { recursive: true, mode: 0o755 });
  app = new Program(env);
});

after(async () => {
  for (const program of programs) await program.stop();
  for (const home of homes) rmSync(home, { recursive: true, force: true });
});

test("an embedded page reaches the commands through __QUEND__", async () => {
  const r = await app.report((report) => "infoBefore" in report);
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
  const r = await app.report((report) => "recipes" in report);
  assert.deepEqual(r.recipes, {
    keys: ["files", "ok", "source"],
    numbers: Array.from({ length: 30 }, (_, i) => i + 1),
    emptyFiles: 0,
    source: path.join(path.dirname(binary), "resources", "recipes"),
  });
});

test("the content-security policy blocks inline scripts and plain-http fetches", async () => {
  const r = await app.report((report) => "infoBefore" in report);
  assert.equal(r.inlineScriptRan, false);
  assert.equal(r.inlineStyleApplied, true);
  assert.equal(r.httpFetch.ok, false);
  assert.ok(r.violations.includes("connect-src"));
});

test("the console's backtest worker starts as a module worker and answers", async () => {
  const r = await app.report((report) => "worker" in report);
  assert.deepEqual(r.worker, { ok: true, value: { id: 9, ok: true, rounds: 11 } });
});

test("the console's start page loads without an uncaught error, rejection or refused resource", async () => {
  const program = new Program(freshHome());
  const r = await program.report((report) => "pageLoaded" in report);
  assert.equal(r.pageLoaded, "quend://localhost/index.html?profile=page-new-home&slot=main");
  assert.deepEqual(r.pageErrors, []);
  await program.stop();
});

test("a second launch, whatever its session runtime folder, raises the running copy and ends with 0", async () => {
  await app.report((report) => "infoBefore" in report);
  const { pid } = app.display();
  const mainWindow = app.xdotool("search", "--onlyvisible", "--pid", String(pid));
  const rootWindow = app.xdotool("search", "--maxdepth", "0", "--name", "");
  const privateRuntime = mkdtempSync(path.join(os.tmpdir(), "zarn-e2e-runtime-"));
  homes.push(privateRuntime);
  for (const launchEnv of [app.env, { ...app.env, XDG_RUNTIME_DIR: privateRuntime }]) {
    app.xdotool("windowfocus", "--sync", rootWindow);
    assert.notEqual(app.xdotool("getwindowfocus"), mainWindow);
    const notices = app.count((report) => report.secondInstance === true);
    const second = app.launchBeside(launchEnv, ["--ignored-argument"]);
    assert.equal(second.status, 0, second.stderr);
    await waitFor(() => app.count((report) => report.secondInstance === true) === notices + 1, "the notice");
    await waitFor(() => app.xdotool("getwindowfocus") === mainWindow, "the running copy's window to take the focus");
    assert.deepEqual(app.pids(), [pid]);
  }
});

test("a copy that cannot set up its instance guard does not run the console", async () => {
  const env = freshHome("e2e/invoke.html");
  // Something that is not a folder where the guard keeps its lock.
  mkdirSync(path.join(env.XDG_DATA_HOME, APP_FOLDER), { recursive: true });
  writeFileSync(path.join(env.XDG_DATA_HOME, APP_FOLDER, "instance"), "");
  await app.report((report) => "infoBefore" in report);
  const refused = app.launchBeside(env);
  assert.equal(refused.status, 1);
  assert.match(refused.stderr, /single-instance guard/);
  assert.doesNotMatch(refused.stdout, /^E2E /m);
});
