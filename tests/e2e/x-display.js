// An X display of one's own (Xvfb), and the windows on a display: for tests
// and benchmarks that look at windows as the user sees them.
import { execFileSync, spawn } from "node:child_process";
import { HANG_GUARD_MS } from "./program-harness.js";
import { seenText } from "../wait-limits.js";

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

// The top-level windows of a display ({DISPLAY, XAUTHORITY}): [{id, title}],
// ids as xdotool takes them.
export function topWindows({ DISPLAY, XAUTHORITY }) {
  const tree = execFileSync("xwininfo", ["-root", "-children"], {
    env: { PATH: process.env.PATH, DISPLAY, ...(XAUTHORITY ? { XAUTHORITY } : {}), LANG: "C.UTF-8" },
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
    if (Date.now() > limit) throw new Error(`gave up waiting for ${what} after ${Math.round(HANG_GUARD_MS / 1000)} s; last seen: ${seenText(value)}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// Whether the window is mapped and shown (a window built hidden is listed
// before it is shown).
export function isViewable({ DISPLAY, XAUTHORITY }, id) {
  const info = execFileSync("xwininfo", ["-id", String(id)], {
    env: { PATH: process.env.PATH, DISPLAY, ...(XAUTHORITY ? { XAUTHORITY } : {}), LANG: "C.UTF-8" },
    encoding: "utf8",
  });
  return /Map State: IsViewable/.test(info);
}
