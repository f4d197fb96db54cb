// The real program under an X server of its own, for the end-to-end tests
// and the start-up benchmark: the e2e build opens the console document and
// places a probe script (an embedded file under e2e/) into every console
// window; the probe reports JSON lines that arrive here.
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const E2E_BINARY = path.join(ROOT, "build/native/zarn-console-e2e");
const HANG_GUARD_MS = 90_000; // only ends a wait that would otherwise hang

// An X server on the first free display; resolves with its name.
export function startDisplay() {
  const server = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1200x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  return new Promise((resolve, reject) => {
    let text = "";
    server.on("error", reject);
    server.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolve({ name: `:${text.trim()}`, stop: () => stopProcess(server) });
    });
  });
}

function stopProcess(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    child.on("exit", resolve);
    child.kill("SIGTERM");
  });
}

// A home folder for one program's data, kept across restarts of it.
export function createHome() {
  const home = mkdtempSync(path.join(os.tmpdir(), "zarn-e2e-"));
  const folder = { path: home };
  // The web view's own processes may still be writing for a moment after the program ended.
  folder.remove = async () => {
    await endProcessesOf(folder);
    rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
  };
  return folder;
}

// Starts the program; `reports` collects the probe's records.
export function startProgram({ display, home, probe, page = null }) {
  if (!existsSync(E2E_BINARY)) throw new Error(`${E2E_BINARY} is missing: run make native first`);
  const env = {
    PATH: process.env.PATH,
    HOME: home.path,
    DISPLAY: display.name,
    XDG_DATA_HOME: path.join(home.path, "data"),
    XDG_CACHE_HOME: path.join(home.path, "cache"),
    XDG_CONFIG_HOME: path.join(home.path, "config"),
    ZARN_E2E_PROBE: probe,
  };
  if (page) env.ZARN_E2E_PAGE = page;
  const startedAt = Date.now();
  const child = spawn(E2E_BINARY, [], { env, stdio: ["ignore", "pipe", "pipe"] });
  const program = new Program(child, startedAt);
  let pending = "";
  child.stdout.setEncoding("utf8");
  child.stdout.on("data", (chunk) => {
    pending += chunk;
    let end;
    while ((end = pending.indexOf("\n")) >= 0) {
      const line = pending.slice(0, end);
      pending = pending.slice(end + 1);
      if (line.startsWith("E2E ")) program.receive(JSON.parse(line.slice(4)));
    }
  });
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (chunk) => {
    program.stderr += chunk;
  });
  return program;
}

class Program {
  constructor(child, startedAt) {
    this.child = child;
    this.startedAt = startedAt;
    this.reports = [];
    this.waiters = [];
    this.stderr = "";
    this.exited = new Promise((resolve) => child.on("exit", resolve));
  }

  receive(report) {
    this.reports.push(report);
    for (const waiter of [...this.waiters]) {
      if (!waiter.match(report)) continue;
      this.waiters.splice(this.waiters.indexOf(waiter), 1);
      waiter.resolve(report);
    }
  }

  // The first report that matches, now or later. A probe that failed ends the wait.
  next(match, what = "a report") {
    const found = this.reports.find(match);
    if (found) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const failed = this.reports.find((report) => report.probe === "error");
      if (failed) reject(new Error(`probe failed: ${failed.message}`));
      this.waiters.push({ match, resolve });
      this.waiters.push({ match: (report) => report.probe === "error", resolve: (report) => reject(new Error(`probe failed: ${report.message}`)) });
      setTimeout(() => reject(new Error(`no ${what} from the program; stderr: ${this.stderr.slice(-2000)}`)), HANG_GUARD_MS).unref();
    });
  }

  stop() {
    return stopProcess(this.child);
  }
}

// Top-level X windows whose title is exactly `title`, with their size and
// their minimum size hint.
export function findWindows(display, title) {
  const env = { ...process.env, DISPLAY: display.name };
  const tree = execFileSync("xwininfo", ["-root", "-children"], { env, encoding: "utf8" });
  const windows = [];
  for (const line of tree.split("\n")) {
    const match = /^\s*(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)[+-]/.exec(line);
    if (!match || match[2] !== title) continue;
    const hints = execFileSync("xprop", ["-id", match[1], "WM_NORMAL_HINTS"], { env, encoding: "utf8" });
    const minimum = /minimum size: (\d+) by (\d+)/.exec(hints);
    windows.push({
      id: match[1],
      width: Number(match[3]),
      height: Number(match[4]),
      minWidth: minimum ? Number(minimum[1]) : null,
      minHeight: minimum ? Number(minimum[2]) : null,
    });
  }
  return windows;
}

// Processes started for this home folder: the program and the web view's
// own processes, which inherit its environment.
export function processesOf(home) {
  const pids = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${entry}/environ`, "utf8").split("\0").includes(`HOME=${home.path}`)) pids.push(Number(entry));
    } catch {
      // ended while we looked
    }
  }
  return pids;
}

// Ends what is left of a program with this home folder: the web view's
// processes end shortly after the program; any still there after a while
// are ended.
export async function endProcessesOf(home, graceMs = 3000) {
  const started = Date.now();
  while (processesOf(home).length > 0 && Date.now() - started < graceMs) await new Promise((resolve) => setTimeout(resolve, 100));
  for (const pid of processesOf(home)) {
    try {
      process.kill(pid, "SIGTERM");
    } catch {
      // already gone
    }
  }
  while (processesOf(home).length > 0 && Date.now() - started < graceMs * 2) await new Promise((resolve) => setTimeout(resolve, 100));
}
