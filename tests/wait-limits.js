// How long the browser and end-to-end suites wait for something before they
// give up. Every wait is a condition with an upper limit, never a pause that
// hopes the program is done by then. One factor stretches every limit for a
// busy or slow machine: ZARN_TEST_WAIT_FACTOR (a positive number). Its default
// lets the suites pass on a machine with twice as many busy processes as
// processors; a quiet machine never waits the limits out, as they only end a
// run that fails.
const DEFAULT_FACTOR = 3;

export function waitFactorOf(text) {
  if (text === undefined || text === "") return DEFAULT_FACTOR;
  const factor = Number(text);
  if (!Number.isFinite(factor) || factor <= 0) throw new Error(`ZARN_TEST_WAIT_FACTOR is not a positive number: ${text}`);
  return factor;
}

export const WAIT_FACTOR = waitFactorOf(process.env.ZARN_TEST_WAIT_FACTOR);

// The limit of a wait written for a quiet machine, stretched by the factor.
export const waitLimit = (ms) => Math.round(ms * WAIT_FACTOR);

// A short description of what a wait saw last, for its failure message.
export function seenText(value) {
  let text;
  try {
    text = JSON.stringify(value) ?? String(value);
  } catch {
    text = String(value);
  }
  return text.length > 300 ? `${text.slice(0, 300)}…` : text;
}
