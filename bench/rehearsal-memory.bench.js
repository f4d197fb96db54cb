// The real program under Xvfb rehearsing eleven strategies on local random
// draws, one a second: the resident memory of the program and its web
// processes over time, and the size of the saved workspace. Runs 3 minutes;
// ZARN_BENCH_MINUTES=60 measures the hour.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import os from "node:os";
import { binary, startProgram } from "../tests/e2e/program-harness.js";
import { probeEnv, probeReport } from "../tests/e2e/console-probe.js";

const MINUTES = Number(process.env.ZARN_BENCH_MINUTES) || 3;
const SAMPLE_MS = Math.min(60_000, (MINUTES * 60_000) / 6);

if (!existsSync(binary)) {
  console.log(`rehearsal memory: ${binary} is missing (make native builds it)`);
  process.exit(0);
}

// Resident memory of every process of the run (the program and its web
// processes; the display left out), in MiB. Processes are found by the run's
// private home folder, so a rebuilt binary does not hide them.
function residentMiB(program) {
  let kib = 0;
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const name = readFileSync(`/proc/${entry}/comm`, "utf8").trim();
      if (name === "Xvfb" || name === "xvfb-run") continue;
      if (!readFileSync(`/proc/${entry}/environ`, "utf8").split("\0").includes(`HOME=${program.home}`)) continue;
      kib += Number(/^VmRSS:\s+(\d+)/m.exec(readFileSync(`/proc/${entry}/status`, "utf8"))?.[1] ?? 0);
    } catch {
      // ended meanwhile, or not ours to read
    }
  }
  return kib / 1024;
}

console.log(`rehearsal memory: ${MINUTES} min at one local draw a second, 11 strategies; load ${os.loadavg()[0].toFixed(1)} on ${os.cpus().length} cores`);
const program = startProgram({ extraEnv: probeEnv("rehearsal-memory-probe.js") });
try {
  await probeReport(program, (r) => r.probe === "started");
  const startedAt = Date.now();
  const measure = async () => {
    const seen = program.reports.length;
    await program.evaluate("window.__zarnMeasure(), 1");
    const report = await program.nextReport((r) => r.probe === "measure", seen);
    const minutes = ((Date.now() - startedAt) / 60_000).toFixed(1);
    console.log(
      `  ${minutes} min: resident ${residentMiB(program).toFixed(0)} MiB, draws ${report.draws}, settled ${report.settled}, ` +
        `saved workspace ${(report.jsonCharacters / 1e6).toFixed(2)} M characters as JSON, engine ${report.engine}`,
    );
  };
  await measure();
  while (Date.now() - startedAt < MINUTES * 60_000) {
    await new Promise((resolve) => setTimeout(resolve, SAMPLE_MS));
    await measure();
  }
} finally {
  await program.stop();
}
