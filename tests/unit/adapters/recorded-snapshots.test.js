import test from "node:test";
import assert from "node:assert/strict";
import { createPlatformAdapter } from "../../../src/adapters/platform-adapter-factory.js";
import { createObservationController } from "../../../src/adapters/page-observation-framework.js";
import { loadSnapshot } from "./snapshot-fixtures.js";

const recorded = (name) => loadSnapshot(`recorded/${name}`);

test("snapshots recorded from the three page families read as the page showed them", () => {
  const cases = [
    ["shell-login-page", "page-3", { ok: false, state: "awaiting-manual-login", login: "login-required", draw: "3497965", phase: "open" }],
    ["shell-open", "page-3", { ok: true, state: "connected", login: "logged-in", draw: "3497965", phase: "open" }],
    ["shell-closed", "page-3", { ok: true, state: "connected", login: "logged-in", draw: "3497965", phase: "closed" }],
    ["shell-drawing", "page-3", { ok: true, state: "connected", login: "logged-in", draw: "3497965", phase: "closed" }],
    ["shell-new-draw", "page-3", { ok: true, state: "connected", login: "logged-in", draw: "3497966", phase: "open" }],
    ["shell-page-data-failing", "page-3", { ok: true, state: "connected", login: "logged-in", draw: "3497966", phase: "open" }],
    ["legacy-open", "page-4", { ok: true, state: "connected", login: "logged-in", draw: "3497965", phase: "open" }],
    ["legacy-session-ended", "page-4", { ok: true, state: "connected", login: "unknown", draw: "3497965", phase: "open" }],
    ["command-open", "page-1", { ok: true, state: "connected", login: "logged-in", draw: "3497965", phase: "open" }],
    ["command-page-throws", "page-1", { ok: false, state: "error", login: "unknown", draw: null, phase: null, pageType: "dom-unreadable" }],
  ];
  for (const [name, profileId, expected] of cases) {
    const adapter = createPlatformAdapter({ profileId });
    const result = adapter.ingestPageSnapshot(recorded(name));
    assert.deepEqual(
      {
        ok: result.ok,
        state: adapter.connectionState,
        login: adapter.loginState,
        draw: adapter.latestDraw?.issue ?? null,
        phase: adapter.roundStatus?.phase ?? null,
        pageType: result.pageType,
      },
      { pageType: "legacy-result-page", ...expected },
      name,
    );
    assert.equal(adapter.loggedIn, expected.login === "logged-in", name);
  }
});

test("a recorded round followed through the observation controller", () => {
  const adapter = createPlatformAdapter({ profileId: "page-3" });
  const controller = createObservationController({ parser: (snapshot) => adapter.ingestPageSnapshot(snapshot) });
  const steps = [
    ["shell-open", "3497966", "open", "3497965"],
    ["shell-closed", "3497966", "closed", "3497965"],
    ["shell-drawing", "3497966", "closed", "3497965"],
    ["shell-new-draw", "3497967", "open", "3497966"],
  ];
  for (const [name, round, phase, draw] of steps) {
    assert.equal(controller.accept(recorded(name)).changed, true, name);
    assert.deepEqual([adapter.roundStatus.issue, adapter.roundStatus.phase, adapter.latestDraw.issue], [round, phase, draw], name);
  }
  assert.equal(controller.accept(recorded("shell-new-draw")).deduped, true);
  // The draw read in three states of its round is logged once, the new one once.
  assert.deepEqual(adapter.getLogs().filter((entry) => entry.type === "result").map((entry) => entry.detail), [
    "已读取真实页面 3497966 期结果",
    "已读取真实页面 3497965 期结果",
  ]);
});
