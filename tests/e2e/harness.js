// Starts the end-to-end build of the real program under Xvfb with one of its
// embedded test pages, in private home folders, and collects what the pages
// report on standard output.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const binary = path.join(root, "build/native/zarn-console-e2e");
export const HANG_GUARD_MS = 60_000; // only ends a run that would otherwise hang

// page: the embedded path of the first window's page, e.g. "e2e/invoke.html".
export function startProgram(page) {
  assert.ok(existsSync(binary), `${binary} is missing: run make native first`);
  const home = mkdtempSync(path.join(os.tmpdir(), "zarn-e2e-"));
  const env = {
    PATH: process.env.PATH,
    HOME: home,
    // No XDG_RUNTIME_DIR, as under a plain `xvfb-run` without a desktop
    // session: the instance guard then shares the cache folder's parent with
    // the web view's data and must still hold.
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_CACHE_HOME: path.join(home, "cache"),
    XDG_CONFIG_HOME: path.join(home, "config"),
    ZARN_E2E_PAGE: page,
  };
  // The web view's cache folder as an earlier run leaves it (not private).
  mkdirSync(path.join(home, "cache", "com.tavix.zarn.unified.desktop"), { recursive: true, mode: 0o755 });

  const reports = [];
  const waiters = [];
  const onReport = (line) => {
    const report = JSON.parse(line);
    reports.push(report);
    for (const waiter of [...waiters]) {
      if (waiter.match(report)) {
        waiters.splice(waiters.indexOf(waiter), 1);
        waiter.resolve(report);
      }
    }
  };

  const app = spawn("xvfb-run", ["-a", binary], { env, stdio: ["ignore", "pipe", "pipe"] });
  const exited = new Promise((resolve) => app.on("exit", resolve));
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

  const pids = () => processesOfRun({ programOnly: true });

  function nextReport(match) {
    const found = reports.find(match);
    if (found) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const waiter = { match, resolve };
      waiters.push(waiter);
      setTimeout(() => reject(new Error("no report from the program")), HANG_GUARD_MS).unref();
    });
  }

  async function stop() {
    for (const pid of pids()) process.kill(pid, "SIGTERM");
    if (app.exitCode === null) await exited;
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
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }

  return { env, nextReport, pids, stop };
}
