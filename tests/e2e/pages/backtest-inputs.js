// Inputs of the backtest benchmarks: seeded draws and spread code sets, and
// the two cases measured in the program's worker and in node alike. The
// engine's generator is passed in, so node and the program's own pages build
// the same draws from their own copy of the console modules.

// `count` draws with issues counting up from 10000000 and seeded digits.
export function benchDraws(count, createSeededRandom, seed = 424242) {
  const random = createSeededRandom(seed);
  return Array.from({ length: count }, (_, index) => {
    const digits = [0, 0, 0].map(() => Math.floor(random() * 10));
    return { issue: String(10000000 + index), digits, sum: digits[0] + digits[1] + digits[2], openTime: "" };
  });
}

// n distinct three-digit codes spread over the code space.
export function threeDigitCodes(n, offset = 0) {
  return Array.from({ length: n }, (_, index) => String((index * 997 + offset) % 1000).padStart(3, "0")).join(" ");
}

// 1,000 codes at stake 1 on a one-level ladder, as `buildBacktestStrategy`
// takes them: every code bet each round, and the trend monitor triggered
// on every draw.
export const WORKER_CASES = [
  ["custom-set", { play: "three", codes: threeDigitCodes(1000) }],
  ["trend-monitor", { play: "three", codes: threeDigitCodes(1000), monitorMode: "streak", direction: "reverse", threshold: 1 }],
].map(([type, input]) => ({ type, input: { id: `bench-${type}`, baseStake: 1, ladder: "1", ...input } }));

export const WORKER_SIZES = [10000, 100000];
export const WORKER_RUNS = 3;
