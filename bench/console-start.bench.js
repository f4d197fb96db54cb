// The real program under an X server of its own: time from start to the
// first painted frame of the console (its start gate), and the save, read
// and entry times of the largest kind of workspace (50 strategies with full
// histories) in the web view's IndexedDB.
import { existsSync } from "node:fs";
import os from "node:os";
import { createHome, E2E_BINARY, startDisplay, startProgram } from "../tests/e2e/program.js";

const STARTS = 5;

if (!existsSync(E2E_BINARY)) {
  console.log(`console start: ${E2E_BINARY} is missing (make native builds it)`);
  process.exit(0);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${Math.round(value)} ms`;

console.log("target: the console's first frame well under 2 s after start; a save of the largest workspace well under 5 s");
const display = await startDisplay();
const firstFrames = [];
const gatesReady = [];
try {
  // Fresh starts: the program, its web process and the console document.
  for (let run = 0; run < STARTS; run += 1) {
    const home = createHome();
    const program = startProgram({ display, home, probe: "e2e/console-windows-probe.js" });
    const frame = await program.next((r) => r.probe === "first-frame" && r.slot === "main", "the first frame");
    const ready = await program.next((r) => r.probe === "gate-painted", "the usable gate");
    firstFrames.push(frame.at - program.startedAt);
    gatesReady.push(ready.at - program.startedAt);
    await program.stop();
    await home.remove();
  }
  console.log(`machine load average ${os.loadavg()[0].toFixed(1)} on ${os.cpus().length} cores`);
  console.log(`console start to its first painted frame (the gate): median ${ms(median(firstFrames))}  (${firstFrames.map(ms).join(", ")})`);
  console.log(`console start to a usable gate (scripts loaded): median ${ms(median(gatesReady))}  (${gatesReady.map(ms).join(", ")})`);

  const home = createHome();
  const probe = "e2e/workspace-restart-probe.js";
  const first = startProgram({ display, home, probe });
  const seeded = await first.next((r) => r.probe === "seeded", "the saved workspace");
  await first.stop();
  const second = startProgram({ display, home, probe });
  const reloaded = await second.next((r) => r.probe === "reloaded", "the reloaded workspace");
  await second.stop();
  await home.remove();
  console.log(
    `large workspace (${seeded.strategies} strategies, ${seeded.settlements} settlements, ${(seeded.jsonCharacters / 1e6).toFixed(1)} M characters as JSON): ` +
      `save ${ms(seeded.saveMs)}, read back ${ms(seeded.readMs)}`,
  );
  console.log(`entry after a restart with it (load, stop the engine left running, save): ${ms(reloaded.enterMs)}`);
} finally {
  await display.stop();
}
