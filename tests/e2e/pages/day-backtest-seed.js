// Placed into the console window by the backtest leg of a user's day: at the
// first gate (nothing stored yet) it stores the main window's page-new-home
// workspace with one three-digit strategy, the way the console saves it, so
// the user meets a strategy to backtest when they enter. It presses nothing.
(() => {
  const KEY = "zarn-unified-desktop-v1:main:profile:page-new-home";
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
    if ((await storage.read(KEY)) !== undefined) return kit.report({ probe: "seeded", already: true });
    const strategy = {
      id: "day-backtest",
      name: "三定试算",
      type: "custom-set",
      play: "three",
      position: 0,
      codes: ["123"],
      baseStake: 1,
      ladder: [1],
      onLadderEnd: "reset",
    };
    const offline = engine.createOfflineState({
      settings: { stopLoss: 0, takeProfit: 0, lossAlertThreshold: 3, maxConsecutiveLosses: 0 },
      strategies: [strategy],
    });
    await new ProfileStore({ storage, appKey: "zarn-unified-desktop-v1:main" }).save({ ...createUnifiedState({ profileId: "page-new-home" }), offline });
    kit.report({ probe: "seeded", strategies: offline.strategies.length });
  }

  run().catch((error) => {
    window.webkit.messageHandlers.zarnTestReport.postMessage(JSON.stringify({ probe: "error", message: String(error?.message ?? error) }));
  });
})();
