// Starts the end-to-end build of the program under Xvfb with a private home
// and one of its embedded test pages, and collects what the page reports on
// the program's standard output.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import assert from "node:assert/strict";
import { waitLimit } from "../wait-limits.js";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const binary = path.join(root, "build/native/zarn-console-e2e");
// Only ends a run that would otherwise hang.
export const HANG_GUARD_MS = waitLimit(60_000);

// command(binary) gives the command line run under xvfb-run (default: the program alone).
// With `home` the run uses that folder, which stop() then leaves in place (a
// restart of the program finds its data there).
export function startProgram({
  page,
  extraEnv = {},
  prepareHome = () => {},
  command = (program) => [program],
  home: givenHome = null,
}) {
  assert.ok(existsSync(binary), `${binary} is missing: run make native first`);
  const home = givenHome ?? createHome();
  const env = {
    PATH: process.env.PATH,
    HOME: home,
    // No XDG_RUNTIME_DIR, as under a plain `xvfb-run` without a desktop
    // session.
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_CACHE_HOME: path.join(home, "cache"),
    XDG_CONFIG_HOME: path.join(home, "config"),
    ZARN_E2E_PAGE: page,
    ...extraEnv,
  };
  prepareHome(home);
  const reports = [];
  const waiters = [];
  // A screen wider than the console window (1440 x 920): on xvfb-run's own
  // 1280 x 1024 the header's right end, 急停 among it, lies off the screen
  // where no pointer reaches.
  const child = spawn("xvfb-run", ["-a", "-s", "-screen 0 1920x1200x24", ...command(binary)], { env, stdio: ["pipe", "pipe", "pipe"] });
  child.stdin.on("error", () => {}); // the program may end before a request reaches it
  const exited = new Promise((resolve) => child.on("exit", resolve));
  let pending = "";
  child.stdout.setEncoding("utf8");
  child.stdout.on("data", (chunk) => {
    pending += chunk;
    let end;
    while ((end = pending.indexOf("\n")) >= 0) {
      const line = pending.slice(0, end);
      pending = pending.slice(end + 1);
      if (!line.startsWith("E2E ")) continue;
      const report = JSON.parse(line.slice(4));
      reports.push(report);
      for (const waiter of [...waiters]) {
        if (waiter.match(report)) {
          waiters.splice(waiters.indexOf(waiter), 1);
          waiter.resolve(report);
        }
      }
    }
  });
  child.stderr.resume();

  // The first report, from index `from` on, that matches. `hangGuardMs`, a
  // limit for a quiet machine, is stretched like every wait.
  function nextReport(match, from = 0, hangGuardMs = undefined) {
    const found = reports.slice(from).find(match);
    if (found) return Promise.resolve(found);
    const limit = hangGuardMs === undefined ? HANG_GUARD_MS : waitLimit(hangGuardMs);
    return new Promise((resolve, reject) => {
      waiters.push({ match, resolve });
      setTimeout(() => {
        const last = reports.slice(-5).map((r) => JSON.stringify(r).slice(0, 300)).join("\n");
        reject(new Error(`no report from the program within ${Math.round(limit / 1000)} s; the last ones:\n${last}`));
      }, limit).unref();
    });
  }

  // Requests over the program's standard input (end-to-end build): a script
  // evaluated in a window, answering its value, or a PNG of what it shows.
  let controlId = 0;
  async function control(request) {
    const id = ++controlId;
    const answered = nextReport((report) => report.control === id);
    child.stdin.write(`${JSON.stringify({ id, ...request })}\n`);
    const answer = await answered;
    if (!answer.ok) throw new Error(`${JSON.stringify(request).slice(0, 200)}: ${answer.error}`);
    return answer.value;
  }
  const evaluate = (script, window = "main") => control({ eval: script, window });
  const snapshot = (file, window = "main") => control({ snapshot: window, file });

  // Processes started for this run (the program, its display, the web view's
  // helpers): they carry this run's private home folder.
  function processesOfRun({ programOnly }) {
    const found = [];
    for (const entry of readdirSync("/proc")) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        if (programOnly && readlinkSync(`/proc/${entry}/exe`) !== binary) continue;
        const environ = readFileSync(`/proc/${entry}/environ`, "utf8").split("\0");
        if (environ.includes(`HOME=${home}`)) found.push(Number(entry));
      } catch {
        // the process ended while we looked, or is not ours to read
      }
    }
    return found;
  }

  const programPids = () => processesOfRun({ programOnly: true });

  // The display that xvfb-run gave this run.
  function display() {
    const [pid] = programPids();
    assert.ok(pid, "the program is not running");
    const environ = readFileSync(`/proc/${pid}/environ`, "utf8").split("\0");
    const value = (name) => environ.find((line) => line.startsWith(`${name}=`))?.slice(name.length + 1);
    return { pid, DISPLAY: value("DISPLAY"), XAUTHORITY: value("XAUTHORITY") };
  }

  // Another launch of the program on this run's display, with the environment given.
  function launchBeside(launchEnv, args = []) {
    const { DISPLAY, XAUTHORITY } = display();
    return spawnSync(binary, args, {
      env: { ...launchEnv, DISPLAY, XAUTHORITY },
      encoding: "utf8",
      timeout: HANG_GUARD_MS,
      killSignal: "SIGKILL",
    });
  }

  // xdotool on this run's display; answers its output.
  function xdotool(...args) {
    const { DISPLAY, XAUTHORITY } = display();
    const run = spawnSync("xdotool", args, { env: { PATH: process.env.PATH, DISPLAY, XAUTHORITY }, encoding: "utf8" });
    assert.equal(run.status, 0, `xdotool ${args.join(" ")}: ${run.stderr}`);
    return run.stdout.trim();
  }

  async function stop() {
    for (const pid of programPids()) process.kill(pid, "SIGTERM");
    if (child.exitCode === null) await exited;
    // The web view's helpers can outlive the program for a moment and keep
    // writing into the home folder: end them before removing it.
    const deadline = Date.now() + HANG_GUARD_MS;
    for (let left = processesOfRun({}); left.length && Date.now() < deadline; left = processesOfRun({})) {
      for (const pid of left) {
        try {
          process.kill(pid, "SIGTERM");
        } catch {
          // already gone
        }
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    if (!givenHome) removeHome(home);
  }

  // When the program's process started, in milliseconds since the epoch (to
  // 10 ms), leaving out the display's own start-up.
  function programStartedAt() {
    const [pid] = programPids();
    assert.ok(pid, "the program is not running");
    const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
    const ticksPerSecond = Number(spawnSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).stdout.trim()) || 100;
    // The boot time from the clock the start time counts on: btime in
    // /proc/stat is cut to whole seconds, up to a second early.
    const bootAt = Date.now() - Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]) * 1000;
    return bootAt + (Number(fields[19]) / ticksPerSecond) * 1000;
  }

  // The program's top-level X windows titled exactly so, with their size and
  // minimum size hint (xwininfo reads titles that xdotool cannot match).
  function windowsTitled(title) {
    const { DISPLAY, XAUTHORITY } = display();
    // A UTF-8 locale, so the Chinese titles come back as they are.
    const env = { PATH: process.env.PATH, LANG: "C.UTF-8", DISPLAY, XAUTHORITY };
    const tree = spawnSync("xwininfo", ["-root", "-children"], { env, encoding: "utf8" }).stdout;
    const found = [];
    for (const line of tree.split("\n")) {
      const match = /^\s*(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)[+-]/.exec(line);
      if (!match || match[2] !== title) continue;
      const hints = spawnSync("xprop", ["-id", match[1], "WM_NORMAL_HINTS"], { env, encoding: "utf8" }).stdout;
      const minimum = /minimum size: (\d+) by (\d+)/.exec(hints);
      found.push({
        width: Number(match[3]),
        height: Number(match[4]),
        minWidth: minimum ? Number(minimum[1]) : null,
        minHeight: minimum ? Number(minimum[2]) : null,
      });
    }
    return found;
  }

  return { home, env, reports, nextReport, programPids, display, launchBeside, xdotool, evaluate, snapshot, windowsTitled, programStartedAt, stop, exited };
}

export function createHome() {
  return mkdtempSync(path.join(os.tmpdir(), "zarn-e2e-"));
}

export function removeHome(home) {
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}
