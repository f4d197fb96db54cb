// Placed into the console window by the rehearsal memory measurement: seeds
// the main workspace with eleven strategies (one of each kind) and local
// random draws every second, enters the console and starts the engine; then
// reports, when asked by the measuring script, how far the rehearsal got and
// how large the saved workspace is.
(() => {
  const KEY = "zarn-unified-desktop-v1:main:profile:page-new-home";
  const module = (path) => import(new URL(path, location.href).href);


  async function seed(kit, storage) {
    await window.__QUEND__.core.invoke("accept_eula", { agreed: true });
    const [engine, { parseRecipeText }, { createUnifiedState }, { ProfileStore }, large] = await Promise.all([
      module("/offline/engine.js"),
      module("/shared/recipe.js"),
      module("/core/workspace.js"),
      module("/core/profile-store.js"),
      module("/e2e/large-workspace.js"),
    ]);
    const strategies = large.largeStrategies(11, await kit.builtInRecipes(parseRecipeText));
    const offline = engine.createOfflineState({
      settings: { ...large.LARGE_WORKSPACE_SETTINGS, simulationSource: "local-random", mockIntervalSeconds: 1 },
      strategies,
    });
    const workspace = { ...createUnifiedState({ profileId: "page-new-home" }), offline };
    await new ProfileStore({ storage, appKey: "zarn-unified-desktop-v1:main" }).save(workspace);
  }

  async function run() {
    const kit = await module("/e2e/console-probe-kit.js");
    const { IndexedDbStorage } = await module("/core/profile-store.js");
    const storage = new IndexedDbStorage();
    await kit.until(() => kit.consoleState() === "gate", "the gate");
    await seed(kit, storage);
    await kit.enterThroughGate();
    await kit.until(() => document.getElementById("engine-button"), "the start button");
    document.getElementById("engine-button").click();
    await kit.until(() => document.getElementById("engine-status").textContent !== "已停止", "the engine to run");
    // The measuring script asks through window.__zarnMeasure().
    window.__zarnMeasure = async () => {
      const stored = await storage.read(KEY);
      const offline = stored?.offline ?? {};
      const settled = Object.values(offline.runtimes ?? {}).reduce((sum, runtime) => sum + (runtime.settlementHistory?.length ?? 0), 0);
      kit.report({
        probe: "measure",
        draws: offline.drawHistory?.length ?? 0,
        settled,
        engine: document.getElementById("engine-status").textContent,
        jsonCharacters: JSON.stringify(stored ?? null).length,
        heapBytes: performance.memory?.usedJSHeapSize ?? null,
      });
    };
    kit.report({ probe: "started", engine: document.getElementById("engine-status").textContent });
  }

  run().catch((error) => {
    window.webkit.messageHandlers.zarnTestReport.postMessage(JSON.stringify({ probe: "error", message: String(error?.message ?? error) }));
  });
})();
