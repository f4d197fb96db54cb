// Strategies of every type and a draw sequence for large workspaces: 50
// enabled strategies whose histories are full (400 settled rounds) make the
// largest kind of workspace a console keeps. The engine functions are passed
// in, so that node (benchmarks) and the program's own pages (end-to-end
// tests) build the same workspace from their own copy of the console modules.

const KINDS = [
  (id) => ({ type: "follow-size", play: "one", position: id % 3 }),
  (id) => ({ type: "follow-parity", play: "one", position: id % 3 }),
  (id) => ({ type: "exclude-random", play: "one", position: id % 3, excludeLastDrawDigit: true }),
  () => ({ type: "random-digit-set", play: "two", randomDigitCount: 4 }),
  () => ({ type: "random-subset", play: "three", randomCodeCount: 200 }),
  (id, recipes) => ({ type: "recipe-rotation", play: "three", recipes, rotation: { groups: [[1], [2, 3]] } }),
  () => ({ type: "custom-set", play: "two", pair: "back", codes: ["12", "34", "56", "78"] }),
  () => ({ type: "custom-set", play: "one", position: 2, codes: ["3", "7"], monitorEnabled: true, triggerThreshold: 3 }),
  () => ({ type: "union-monitor", play: "one", codes: ["5"], monitorUnionScope: true, betPositions: [0, 1, 2], triggerThreshold: 2 }),
  () => ({
    type: "cross-omission", play: "one", position: 1, codes: ["1", "2"], crossCodesA: ["1", "2"], crossCodesB: ["8", "9"],
    crossBetCodes: ["8", "9"], triggerThreshold: 4,
  }),
  () => ({
    type: "alternate-set", play: "one", position: 0, alternateCodesA: ["1", "3", "5"], alternateCodesB: ["2", "4", "6"],
    alternateSwitchLossesA: 2, alternateSwitchLossesB: 2, alternateOmissionWait: 1,
  }),
];

// `recipes`: at least three parsed recipes, numbered 1 to 3.
export function largeStrategies(count, recipes) {
  return Array.from({ length: count }, (_, index) => ({
    id: `strategy-${index}`,
    name: `策略${index}`,
    baseStake: 1,
    ladder: [1, 2, 4, 8],
    onLadderEnd: "reset",
    ...KINDS[index % KINDS.length](index, recipes),
  }));
}

// Draws with issues counting up from 100001 and seeded digits.
export function drawSequence(seed = 7, firstIssue = 100000) {
  let state = seed;
  let issue = firstIssue;
  const digit = () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return Math.floor((state / 2147483648) * 10);
  };
  return () => {
    issue += 1;
    return { issue: String(issue), digits: [digit(), digit(), digit()] };
  };
}

export const LARGE_WORKSPACE_SETTINGS = Object.freeze({ stopLoss: 0, takeProfit: 0, lossAlertThreshold: 3, maxConsecutiveLosses: 0 });

// A running engine state of these strategies after one draw.
export function runningEngineState({ createOfflineState, addOfflineDraw, setOfflineEngineRunning }, strategies, nextDraw) {
  const state = addOfflineDraw(createOfflineState({ settings: LARGE_WORKSPACE_SETTINGS, strategies }), nextDraw());
  return setOfflineEngineRunning(state, true);
}

// The same after `rounds` further draws: every history full.
export function fullEngineState(engine, strategies, nextDraw, rounds = 400) {
  let state = runningEngineState(engine, strategies, nextDraw);
  for (let index = 0; index < rounds; index += 1) state = engine.addOfflineDraw(state, nextDraw());
  return state;
}
