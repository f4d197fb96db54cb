import { test } from "node:test";
import assert from "node:assert/strict";
import { createUnifiedState } from "../../../src/core/workspace.js";
import { computeRenderKey } from "../../../src/ui/render-key.js";
import { strategy } from "../core/workspace-fixtures.js";

function pageAdapter(page) {
  return { getConnectionState: () => ({ source: "remote-page", state: "connected" }), getPageState: () => page, getLastError: () => null };
}

test("the render key changes with what the screens show and only with that", () => {
  const appState = createUnifiedState({ profileId: "page-3", strategies: [strategy("a")] });
  const page = { loggedIn: true, roundStatus: { issue: "101", phase: "open", countdown: "01:30" } };
  const base = { profileId: "page-3", engineTransition: "", controller: { stopPending: false }, platformAdapter: pageAdapter(page), appState };
  const key = computeRenderKey(base);
  assert.equal(computeRenderKey({ ...base, appState: structuredClone(appState) }), key, "an equal state renders nothing");

  const withRecovery = structuredClone(appState);
  withRecovery.recovery.lastSavedAt = "2026-05-01T08:00:00.000Z";
  assert.equal(computeRenderKey({ ...base, appState: withRecovery }), key, "a save time alone renders nothing");

  const changes = [
    { ...base, platformAdapter: pageAdapter({ ...page, roundStatus: { ...page.roundStatus, countdown: "01:29" } }) },
    { ...base, engineTransition: "stopping" },
    { ...base, controller: { stopPending: true } },
    { ...base, profileId: "page-2" },
    (() => {
      const next = structuredClone(appState);
      next.offline.settings.soundAlerts = false;
      return { ...base, appState: next };
    })(),
    (() => {
      const next = structuredClone(appState);
      next.offline.settings.stopLoss = 250;
      return { ...base, appState: next };
    })(),
    (() => {
      const next = structuredClone(appState);
      next.offline.settings.liveSchedule = { ...next.offline.settings.liveSchedule, stopTime: "20:00" };
      return { ...base, appState: next };
    })(),
    (() => {
      const next = structuredClone(appState);
      next.offline.strategies[0].name = "乙";
      return { ...base, appState: next };
    })(),
    (() => {
      const next = structuredClone(appState);
      next.events = [{ type: "recovery", status: "running", detail: "x" }];
      return { ...base, appState: next };
    })(),
    // what a strategy card shows of a runtime: its level, stop and monitor count
    ...[
      (runtime) => { runtime.step = 2; },
      (runtime) => { runtime.stopped = true; },
      (runtime) => { runtime.monitorStatus = { groupCount: 4 }; },
    ].map((change) => {
      const next = structuredClone(appState);
      change(next.offline.runtimes.a);
      return { ...base, appState: next };
    }),
  ];
  for (const [index, changed] of changes.entries()) assert.notEqual(computeRenderKey(changed), key, `change ${index}`);
});
