// Placed into the console window by the live legs of a user's day: at the
// first gate (nothing stored yet) it stores the main window's workspace of
// each page family (betting shell, legacy panel, command page) with one
// strategy, the way the console saves it, so the user meets a workspace with
// a strategy whichever profile they switch to. It presses nothing.
(() => {
  const APP_KEY = "zarn-unified-desktop-v1:main";
  const PROFILES = ["page-new-home", "page-4", "page-1"];
  const module = (path) => import(new URL(path, location.href).href);

  async function run() {
    const kit = await module("/e2e/console-probe-kit.js");
    const [engine, { createUnifiedState }, { ProfileStore, IndexedDbStorage }] = await Promise.all([
      module("/offline/engine.js"),
      module("/core/workspace.js"),
      module("/core/profile-store.js"),
    ]);
    const storage = new IndexedDbStorage();
    await kit.until(() => kit.consoleState() === "gate", "the gate");
    if ((await storage.read(`${APP_KEY}:profile:${PROFILES[0]}`)) !== undefined) return kit.report({ probe: "seeded", already: true });
    const strategy = {
      id: "day-live",
      name: "百位五六",
      type: "custom-set",
      play: "one",
      position: 0,
      codes: ["5", "6"],
      baseStake: 1,
      ladder: [1, 2, 4],
      onLadderEnd: "reset",
    };
    const offline = engine.createOfflineState({
      settings: { stopLoss: 0, takeProfit: 0, lossAlertThreshold: 3, maxConsecutiveLosses: 0 },
      strategies: [strategy],
    });
    const store = new ProfileStore({ storage, appKey: APP_KEY });
    for (const profileId of PROFILES) await store.save({ ...createUnifiedState({ profileId }), offline });
    kit.report({ probe: "seeded", strategies: offline.strategies.length });
  }

  run().catch((error) => {
    window.webkit.messageHandlers.zarnTestReport.postMessage(JSON.stringify({ probe: "error", message: String(error?.message ?? error) }));
  });
})();
