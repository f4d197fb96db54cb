// Placed into the console window of the end-to-end build. On the first start
// (no workspace stored yet) it builds a workspace of 50 strategies with full
// histories at the gate, saves it as the main window's page-new-home
// workspace the way the console does and reports how long the saves took.
// On the next start it enters the console, which loads, stops and saves that
// workspace again, and reports what is stored then.
(() => {
  const KEY = "zarn-unified-desktop-v1:main:profile:page-new-home";
  const module = (path) => import(new URL(path, location.href).href);

  const settlementCount = (offline) =>
    Object.values(offline.runtimes).reduce((sum, runtime) => sum + runtime.settlementHistory.length, 0);


  async function seed(kit, storage) {
    await window.__QUEND__.core.invoke("accept_eula", { agreed: true });
    const [engine, { parseRecipeText }, { createUnifiedState }, { ProfileStore }, large] = await Promise.all([
      module("/offline/engine.js"),
      module("/shared/recipe.js"),
      module("/core/workspace.js"),
      module("/core/profile-store.js"),
      module("/e2e/large-workspace.js"),
    ]);
    const recipes = await kit.builtInRecipes(parseRecipeText);
    const buildStarted = performance.now();
    const offline = large.fullEngineState(engine, large.largeStrategies(50, recipes), large.drawSequence());
    const buildMs = performance.now() - buildStarted;
    const workspace = { ...createUnifiedState({ profileId: "page-new-home" }), offline };
    const store = new ProfileStore({ storage, appKey: "zarn-unified-desktop-v1:main" });
    const saveStarted = performance.now();
    await store.save(workspace);
    const saveMs = performance.now() - saveStarted;
    const readStarted = performance.now();
    const stored = await storage.get(KEY);
    const readMs = performance.now() - readStarted;
    kit.report({
      probe: "seeded",
      buildMs,
      saveMs,
      readMs,
      jsonCharacters: JSON.stringify(stored).length,
      strategies: stored.offline.strategies.length,
      settlements: settlementCount(stored.offline),
    });
  }

  async function check(kit, storage) {
    const started = performance.now();
    await kit.enterThroughGate();
    const enterMs = performance.now() - started;
    const workspace = await storage.read(KEY);
    kit.report({
      probe: "reloaded",
      enterMs,
      strategies: workspace.offline.strategies.length,
      settlements: settlementCount(workspace.offline),
      drawHistory: workspace.offline.drawHistory.length,
      engineRunning: workspace.offline.settings.engineRunning,
      stopReason: workspace.offline.engineStopReason,
      toasts: [...document.querySelectorAll("#toast-stack .toast")].map((node) => node.textContent),
    });
  }

  async function run() {
    const kit = await module("/e2e/console-probe-kit.js");
    const { IndexedDbStorage } = await module("/core/profile-store.js");
    const storage = new IndexedDbStorage();
    await kit.until(() => kit.consoleState() === "gate", "the gate");
    await kit.painted();
    kit.report({ probe: "gate-painted", at: Date.now() });
    if ((await storage.read(KEY)) === undefined) await seed(kit, storage);
    else await check(kit, storage);
  }

  run().catch((error) => {
    window.webkit.messageHandlers.zarnTestReport.postMessage(JSON.stringify({ probe: "error", message: String(error?.message ?? error) }));
  });
})();
