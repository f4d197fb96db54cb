// The real program under Xvfb: time from the program's start to the first
// painted frame of the console (its start gate) and to a usable gate, and the
// save, read and entry times of the largest kind of workspace (50 strategies
// with full histories) in the web view's IndexedDB.
import { existsSync } from "node:fs";
import os from "node:os";
import { binary, createHome, removeHome, startProgram } from "../tests/e2e/program-harness.js";
import { probeEnv, probeReport } from "../tests/e2e/console-probe.js";

const STARTS = 10;

if (!existsSync(binary)) {
  console.log(`console start: ${binary} is missing (make native builds it)`);
  process.exit(0);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${Math.round(value)} ms`;

console.log("target: the console's first frame under 1 s after start; a save of the largest workspace well under 5 s");
console.log(`machine load average ${os.loadavg()[0].toFixed(1)} on ${os.cpus().length} cores`);

// Where the time goes, from the end-to-end build's start-up marks: the
// program's process start to main() (mostly the dynamic loader relocating the
// WebKitGTK libraries), GTK ready, the main window built (web context and
// view), the page's load start (the web process up), the first painted frame,
// the gate shown (the console's modules have run and switched to the gate:
// what the user sees in the next frame) and the gate ready (two frames
// painted after that, which a loaded machine delays further).
const PHASES = [
  ["main", "main()"],
  ["gtk-init", "GTK ready"],
  ["window-created", "window built"],
  ["load-started", "page load started"],
  ["first-frame", "first painted frame"],
  ["gate-shown", "gate shown (scripts run)"],
  ["gate-painted", "gate ready (two frames later)"],
];
const runs = [];
const loadBefore = os.loadavg()[0];
for (let run = 0; run < STARTS; run += 1) {
  const program = startProgram({ extraEnv: probeEnv("console-windows-probe.js") });
  try {
    const frame = await probeReport(program, (r) => r.probe === "first-frame" && r.slot === "main");
    const ready = await probeReport(program, (r) => r.probe === "gate-painted");
    const startedAt = program.programStartedAt();
    const at = { "first-frame": frame.at - startedAt, "gate-painted": ready.at - startedAt };
    if (ready.gateShown) {
      at["gate-shown"] = ready.gateShown.at - startedAt;
      at.gateSinceNavigation = ready.gateShown.sinceNavigationMs;
    }
    for (const report of program.reports) if (report.mark) at[report.mark] ??= report.at - startedAt;
    runs.push(at);
  } finally {
    await program.stop();
  }
}
console.log(`machine load average ${loadBefore.toFixed(1)} before the starts, ${os.loadavg()[0].toFixed(1)} after`);
for (const [mark, name] of PHASES) {
  const values = runs.map((at) => at[mark]).filter((value) => value !== undefined);
  if (values.length) console.log(`console start to ${name}: median ${ms(median(values))}  (${values.map(ms).join(", ")})`);
}
const sinceNavigation = runs.map((at) => at.gateSinceNavigation).filter((value) => value !== undefined);
if (sinceNavigation.length) console.log(`page navigation start to gate shown (the page's own script run): median ${ms(median(sinceNavigation))}`);

const home = createHome();
try {
  const extraEnv = probeEnv("workspace-restart-probe.js");
  const first = startProgram({ home, extraEnv });
  const seeded = await probeReport(first, (r) => r.probe === "seeded").finally(() => first.stop());
  const second = startProgram({ home, extraEnv });
  const reloaded = await probeReport(second, (r) => r.probe === "reloaded").finally(() => second.stop());
  console.log(
    `large workspace (${seeded.strategies} strategies, ${seeded.settlements} settlements, ${(seeded.jsonCharacters / 1e6).toFixed(1)} M characters as JSON): ` +
      `save ${ms(seeded.saveMs)}, read back ${ms(seeded.readMs)}`,
  );
  console.log(`entry after a restart with it (load, stop the engine left running, save): ${ms(reloaded.enterMs)}`);
} finally {
  removeHome(home);
}
