// Shared set-up of the controller suites: a controller over memory storage
// with a scripted page adapter and a clock the test moves.
import { DesktopController, MemoryStorage } from "../../../src/core/desktop-controller.js";
import { DEFAULT_LIVE_AUTHORIZATION_WORD } from "../../../src/shared/live-authorization.js";
import { ScriptedPageAdapter } from "../../fixtures/scripted-page-adapter.js";

export const WORD = DEFAULT_LIVE_AUTHORIZATION_WORD;
export const STORE_KEY = "zarn-unified-desktop:main:profile:page-3";

// Bets the hundreds digit 1 with one code.
export function strategy(id, name, extra = {}) {
  return { id, name, type: "custom-set", play: "one", position: 0, codes: ["1"], baseStake: 1, ladder: [1, 2], enabled: true, ...extra };
}

export const TWO_STRATEGIES = [strategy("a", "甲"), strategy("b", "乙")];

export function openRound(issue) {
  return { issue, phase: "open", countdown: "01:30" };
}

export function setup({ adapter = new ScriptedPageAdapter(), storage = new MemoryStorage(), profileId = "page-3", authorizationWord } = {}) {
  const clock = { now: Date.now() };
  const controller = new DesktopController({ storage, adapterFactory: () => adapter, now: () => clock.now, authorizationWord });
  return { controller, adapter, storage, clock, profileId };
}

// A page-3 workspace that has seen draw 1000, switched to real mode and
// started: its plans for 1001 went through the adapter.
export async function liveRunning({ strategies = TWO_STRATEGIES, results = [], storage, word = WORD } = {}) {
  const adapter = new ScriptedPageAdapter({ results, roundStatus: openRound("1001") });
  const context = setup({ adapter, storage, authorizationWord: word });
  await context.controller.load("page-3", { strategies });
  await context.controller.ingestRemoteDraw({ issue: "1000", digits: [0, 0, 0] });
  await context.controller.unlockAutoAdvance(word);
  await context.controller.start();
  return context;
}

export function pendingOf(state, id) {
  return state.offline.runtimes[id].pending;
}

export function submittedIds(adapter) {
  return adapter.submissions.map((entry) => entry.plan.id);
}
