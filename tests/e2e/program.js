// Runs the end-to-end build of the program on an X display of its own, with a
// test page from its embedded files, and collects what that page reports.
// Real input goes to the display through the X test extension (xdotool).
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const BINARY = path.join(root, "build/native/zarn-console-e2e");
export const HANG_GUARD_MS = 90_000; // only ends a run that would otherwise hang

// An Xvfb server on a free display; resolves with {display, stop}.
export function startDisplay() {
  const server = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1200x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  return new Promise((resolve, reject) => {
    let text = "";
    server.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) {
        const display = `:${text.trim()}`;
        resolve({
          display,
          stop: () => new Promise((done) => (server.exitCode !== null ? done() : (server.once("exit", done), server.kill()))),
        });
      }
    });
    server.once("exit", () => reject(new Error("Xvfb ended before it gave a display")));
  });
}

// A private home folder for the program's data, kept across its restarts.
export function makeHome() {
  const home = mkdtempSync(path.join(os.tmpdir(), "zarn-e2e-"));
  return { home, remove: () => rmSync(home, { recursive: true, force: true }) };
}

// Starts the program showing the embedded page; `reports` fills with what the
// page sends, `next(match)` waits for the first report that matches.
export function startProgram({ display, home, page }) {
  const env = {
    PATH: process.env.PATH,
    HOME: home,
    DISPLAY: display,
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_CACHE_HOME: path.join(home, "cache"),
    XDG_CONFIG_HOME: path.join(home, "config"),
    ZARN_E2E_PAGE: page,
  };
  const child = spawn(BINARY, [], { env, stdio: ["ignore", "pipe", "pipe"] });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const reports = [];
  const waiters = [];
  let pending = "";
  child.stdout.setEncoding("utf8");
  child.stdout.on("data", (chunk) => {
    pending += chunk;
    let end;
    while ((end = pending.indexOf("\n")) >= 0) {
      const line = pending.slice(0, end);
      pending = pending.slice(end + 1);
      if (!line.startsWith("E2E ")) continue;
      const report = { ...JSON.parse(line.slice(4)), receivedAt: Date.now() };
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
  return {
    reports,
    // The first report from index `from` on that matches.
    next(match, from = 0) {
      const found = reports.slice(from).find(match);
      if (found) return Promise.resolve(found);
      return new Promise((resolve, reject) => {
        waiters.push({ match, resolve });
        setTimeout(() => {
          const last = reports.slice(-6).map((r) => JSON.stringify(r).slice(0, 300));
          reject(new Error(`the program reported nothing that matches; last reports:\n${last.join("\n")}`));
        }, HANG_GUARD_MS).unref();
      });
    },
    async stop() {
      if (child.exitCode === null) child.kill("SIGTERM");
      await exited;
    },
  };
}

// Runs xdotool on the display (real input through the X test extension).
export function xdotool(display, ...args) {
  return execFileSync("xdotool", args, { env: { PATH: process.env.PATH, DISPLAY: display }, encoding: "utf8" }).trim();
}

// The top-level windows of the display: [{id, title}] (ids as xdotool takes them).
export function topWindows(display) {
  const tree = execFileSync("xwininfo", ["-root", "-children"], {
    env: { PATH: process.env.PATH, DISPLAY: display, LANG: "C.UTF-8" },
    encoding: "utf8",
  });
  const windows = [];
  for (const line of tree.split("\n")) {
    const match = /^\s*(0x[0-9a-f]+) "(.*)": \(/.exec(line);
    if (match) windows.push({ id: String(Number.parseInt(match[1], 16)), title: match[2] });
  }
  return windows;
}

// The id of the top-level window with exactly that title, or null.
export function windowByTitle(display, title) {
  return topWindows(display).find((window) => window.title === title)?.id ?? null;
}

export async function waitFor(condition, what) {
  const limit = Date.now() + HANG_GUARD_MS;
  for (;;) {
    const value = condition();
    if (value) return value;
    if (Date.now() > limit) throw new Error(`gave up waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}
