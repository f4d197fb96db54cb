import test from "node:test";
import assert from "node:assert/strict";
import { configExportText, importableConfig } from "../../../src/ui/workspace-files.js";
import { setup, strategy } from "../core/desktop-controller-helpers.js";

// Both files the settings tab exports hold the workspace's settings and
// strategies; imported again, each gives them back as they were (a strategy
// type a former extension never had included), not as an extension save.
test("the console's own exports import as configurations, with every strategy", async () => {
  const exports = {
    config: (controller) => JSON.parse(configExportText(controller.state)),
    data: (controller) => JSON.parse(JSON.stringify(controller.exportWorkspaceData())),
  };
  for (const [kind, exportOf] of Object.entries(exports)) {
    const { controller } = setup();
    const strategies = [strategy("a", "甲"), strategy("u", "联合", { type: "union-monitor" })];
    await controller.load("page-3", { strategies });
    await controller.ingestRemoteDraw({ issue: "1000", digits: [0, 0, 0] });
    await controller.setSettings({ stopLoss: 321 });
    const before = controller.state.offline.strategies;
    const file = exportOf(controller);
    const state = await controller.importConfig(importableConfig(file));
    assert.deepEqual(state.offline.strategies, before, kind);
    assert.equal(state.offline.settings.stopLoss, 321, kind);
    assert.equal(state.legacyImport ?? null, null, kind);
  }
});

test("a save of the former extension is still passed on as it is", () => {
  const legacy = { version: "2.1", accountHistory: [], strategies: [{ id: "old" }] };
  assert.equal(importableConfig(legacy), legacy);
});
