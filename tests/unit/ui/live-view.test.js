import { test } from "node:test";
import assert from "node:assert/strict";
import { liveView } from "../../../src/ui/live-view.js";

// A configured page not yet read: the panel waits for it only while the
// workspace follows the page; a rehearsal says where its draws come from.
test("a configured page is waited for only when neither rehearsal runs", () => {
  const adapter = { getLoginDescriptor: () => ({ available: true, loginUrl: "https://home.example/" }), getPageState: () => ({}) };
  for (const [settings, waiting, officialRehearsal] of [
    [{ autoAdvance: true }, true, false],
    [{ autoAdvance: false, simulationSource: "zarn-online" }, false, true],
    [{ autoAdvance: false, simulationSource: "local-random" }, false, false],
  ]) {
    const view = liveView({ appState: { offline: { settings } }, platformAdapter: adapter, profileCatalog: [], profileId: "page-3" });
    assert.deepEqual([view.waiting, view.officialRehearsal], [waiting, officialRehearsal], JSON.stringify(settings));
  }
});
