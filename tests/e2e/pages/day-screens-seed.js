// Placed into the console window by the screens tour: at the first gate
// (nothing stored yet) it stores the main window's page-new-home workspace
// with strategies of several types and lets the local rehearsal settle a
// few dozen rounds, so cards, detail and backtest have something to show.
// It presses nothing.
(() => {
  const module = (path) => import(new URL(path, location.href).href);
  const ROUNDS = 40;

  async function run() {
    const kit = await module("/e2e/console-probe-kit.js");
    const [{ DesktopController }, { IndexedDbStorage }, { expandMonitorStrategies }] = await Promise.all([
      module("/core/desktop-controller.js"),
      module("/core/profile-store.js"),
      module("/shared/strategy.js"),
    ]);
    await kit.until(() => kit.consoleState() === "gate", "the gate");
    const storage = new IndexedDbStorage();
    if ((await storage.read("zarn-unified-desktop-v1:main:profile:page-new-home")) !== undefined) {
      return kit.report({ probe: "seeded", already: true });
    }
    const common = { baseStake: 1, ladder: [1, 2, 4], enabled: true, executionMode: "inherit" };
    const strategies = [
      { ...common, id: "screens-custom", name: "个位五六", type: "custom-set", play: "one", position: 2, codes: ["5", "6"], onLadderEnd: "reset" },
      { ...common, id: "screens-size", name: "跟随大小十位", type: "follow-size", play: "one", position: 1 },
      {
        ...common,
        id: "screens-alternate",
        name: "二定AB交替",
        type: "alternate-set",
        play: "two",
        pair: "front",
        alternateCodesA: ["01", "12", "23", "34"],
        alternateCodesB: ["45", "56", "67"],
      },
      ...expandMonitorStrategies(
        { ...common, id: "screens-union", name: "联合监控", type: "union-monitor", play: "one", codes: ["3", "7"], triggerThreshold: 2 },
        "union",
        [],
      ),
    ];
    const controller = new DesktopController({ storage, appKey: "zarn-unified-desktop-v1", slot: "main" });
    // the fixed sequence, so the rounds settle alike on every tour
    await controller.load("page-new-home", { rehearsalSeed: 20260831 });
    await controller.saveStrategies(strategies);
    await controller.start();
    for (let round = 0; round < ROUNDS; round += 1) await controller.nextMock();
    await controller.stop();
    kit.report({ probe: "seeded", strategies: controller.state.offline.strategies.length });
  }

  run().catch((error) => {
    window.webkit.messageHandlers.zarnTestReport.postMessage(JSON.stringify({ probe: "error", message: String(error?.message ?? error) }));
  });
})();
