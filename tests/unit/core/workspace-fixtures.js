// A scripted page adapter and live workspaces for the workspace pipeline tests.
import { BasePlatformAdapter } from "../../../src/adapters/base-platform-adapter.js";
import { addOfflineDraw } from "../../../src/offline/engine.js";
import { createUnifiedState, startWorkspace } from "../../../src/core/workspace.js";

export const START_MS = Date.parse("2026-05-01T08:00:00.000Z");
export const clock = () => START_MS;

// Plays back one scripted answer per submission: a result record, an Error
// to throw, or a function of (plan, options, adapter). `submitting: true` on
// an Error leaves the connection in "submitting", as an adapter does once it
// has handed the payload to the page.
export class ScriptedPageAdapter extends BasePlatformAdapter {
  constructor({ script = [], page = {}, source = "remote-page" } = {}) {
    super({ profileId: "page-1", slot: "main", source });
    this.script = [...script];
    this.page = page;
    this.calls = [];
    this.connectionState = "connected";
  }

  async getResult() {
    return { ok: true, draw: null };
  }

  getStatus() {
    return { ok: true, source: this.source };
  }

  getPageState() {
    return { ...super.getPageState(), ...this.page };
  }

  async submitAction(plan, options) {
    this.calls.push({ plan, options });
    const next = this.script.length > 0 ? this.script.shift() : { status: "confirmed", ok: true, receipt: {} };
    if (typeof next === "function") return next(plan, options, this);
    if (next instanceof Error) {
      if (next.submitting) this.connectionState = "submitting";
      throw next;
    }
    return next;
  }
}

export function strategy(id, codes = ["1"], extra = {}) {
  return { id, name: `策略${id}`, type: "custom-set", play: "one", position: 0, codes, baseStake: 1, ladder: [1, 2, 4], enabled: true, ...extra };
}

export const LIVE_SETTINGS = {
  liveExecutionAuthorized: true,
  autoAdvanceUnlocked: true,
  armed: true,
  dryRun: false,
  offlineOnly: false,
};

// A running live workspace that has seen draw 100 and holds live plans for 101.
export function liveWorkspace(strategies = [strategy("a"), strategy("b")], settings = {}) {
  const created = createUnifiedState({ profileId: "page-1", settings: { ...LIVE_SETTINGS, ...settings }, strategies });
  created.offline = addOfflineDraw(created.offline, { issue: "100", digits: [0, 0, 0] });
  created.adapter.source = "remote-page";
  return startWorkspace(created, { now: clock });
}

export function plansOf(state) {
  return Object.values(state.offline.runtimes).map((runtime) => runtime.pending);
}

export function planOf(state, id) {
  return state.offline.runtimes[id].pending;
}

// The open round 101 with a trusted balance: the page a live batch needs.
export const OPEN_PAGE = {
  roundStatus: { issue: "101", phase: "open", countdown: "01:30" },
  latestAccount: { balance: 1000 },
};
