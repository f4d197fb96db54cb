// Reports of the probe scripts that the end-to-end build places into every
// console window (ZARN_E2E_PROBE names one under tests/e2e/pages/).
// `hangGuardMs` only ends a run that would otherwise hang.
export function probeReport(program, match, hangGuardMs) {
  const failure = program.nextReport((report) => report.probe === "error").then((report) => {
    throw new Error(`probe failed in slot ${report.slot}: ${report.message}`);
  });
  failure.catch(() => {});
  return Promise.race([program.nextReport(match, 0, hangGuardMs), failure]);
}

export function probeEnv(probe) {
  return { ZARN_E2E_PROBE: `e2e/${probe}` };
}
