// Under Xvfb: the console's start to its first painted frame (whatever page
// the main window loads), and the snapshot script's time in a member page of
// the fake platform per snapshot, with the round trip from hand-over to answer.
// Needs the native build (make native).
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { startFakePlatform } from "../tests/fixtures/fake-platform/server.js";
import { startDisplay } from "../tests/e2e/x-display.js";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const PROBE = path.join(root, "build/native/zarn_platform_bench");
const PROGRAM = path.join(root, "build/native/zarn-console");
const STARTS = 5;
const SNAPSHOTS = 40;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor((values.length - 1) / 2)];
const round = (value) => Math.round(value);

if (!existsSync(PROBE) || !existsSync(PROGRAM)) {
  console.log("platform windows: skipped (run make native first)");
  process.exit(0);
}

const screen = await startDisplay();
// Run without blocking: the fake platform answers from this same process.
const probe = async (...args) =>
  JSON.parse((await promisify(execFile)(PROBE, args, { env: { ...process.env, DISPLAY: screen.display } })).stdout);
try {
  // A cold start has an empty data folder; a warm one the folder of the run before.
  const cold = [];
  const warm = [];
  for (let i = 0; i < STARTS; i += 1) {
    const home = mkdtempSync(path.join(os.tmpdir(), "zarn-bench-"));
    try {
      cold.push(await probe("paint", PROGRAM, home));
      warm.push(await probe("paint", PROGRAM, home));
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  }
  for (const [name, runs] of [["cold", cold], ["warm", warm]]) {
    console.log(
      `console start (${name}, median of ${STARTS}): first window pixels ${round(median(runs.map((r) => r.windowMs)))} ms, ` +
        `first painted frame ${round(median(runs.map((r) => r.firstPaintMs)))} ms ` +
        `(runs: ${runs.map((r) => round(r.firstPaintMs)).join(", ")} ms)`,
    );
  }

  const platform = await startFakePlatform({});
  try {
    for (const [name, login] of [["legacy panel", platform.urls.legacyLogin], ["betting shell", platform.urls.shellLogin]]) {
      const r = await probe("snapshot", login, String(SNAPSHOTS));
      console.log(
        `snapshot of the ${name} (${r.snapshotBytes} bytes, ${r.loginState}, ${r.pageMs.count} runs): ` +
          `page time median ${r.pageMs.median.toFixed(2)} ms, p95 ${r.pageMs.p95.toFixed(2)} ms; ` +
          `hand-over to answer median ${r.roundTripMs.median.toFixed(2)} ms, p95 ${r.roundTripMs.p95.toFixed(2)} ms`,
      );
    }
  } finally {
    await platform.stop();
  }
} finally {
  await screen.stop();
}
