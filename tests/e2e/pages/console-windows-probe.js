// Placed into every console window of the end-to-end build (before the
// page's own scripts): reports each load and what the window shows, and
// drives the main window: enter, open a further window, open it again.
(() => {
  const context = globalThis.__ZARN_WINDOW_CONTEXT__ ?? null;
  const slot = new URLSearchParams(location.search).get("slot") || context?.slot || "main";
  const loadedAt = Date.now();

  // When the console's own scripts have run and show the start gate (the
  // document's state turns to "gate"), before anything is painted.
  let gateShown = null;
  new MutationObserver((changes, observer) => {
    if (document.documentElement.dataset.consoleState !== "gate") return;
    gateShown = { at: Date.now(), sinceNavigationMs: performance.now() };
    observer.disconnect();
  }).observe(document.documentElement, { attributes: true, attributeFilter: ["data-console-state"] });

  // The first frame in which the console document (its start gate) is drawn.
  (function watchFirstFrame() {
    requestAnimationFrame(() => {
      if (!document.getElementById("start-gate")) {
        watchFirstFrame();
        return;
      }
      window.webkit.messageHandlers.zarnTestReport.postMessage(JSON.stringify({ probe: "first-frame", slot, at: Date.now() }));
    });
  })();

  async function mainWindow(kit) {
    await kit.until(() => kit.consoleState() === "gate", "the gate");
    await kit.painted();
    kit.report({ probe: "gate-painted", slot, at: Date.now(), sinceNavigationMs: performance.now(), gateShown });
    await kit.enterThroughGate();
    kit.report({ probe: "entered", slot });

    document.getElementById("new-window-button").click();
    await kit.until(() => kit.toastShown("已打开account-2"), "the opened toast");
    kit.report({ probe: "opened", slot });
    // The further window has entered once it stored its active profile.
    await kit.until(() => localStorage.getItem("zarn-unified-desktop-v1:account-2:active-profile"), "the further window");
    document.querySelector('#window-list .window-entry[data-slot="account-2"]').click();
    await kit.until(() => kit.toastShown("已聚焦account-2"), "the focused toast");
    kit.report({ probe: "focused", slot });
  }

  async function furtherWindow(kit) {
    const gateShown = [];
    await kit.until(() => {
      if (kit.consoleState() === "gate") gateShown.push(true);
      return kit.consoleState() === "entered";
    }, "entry");
    const frame = document.getElementById("desktop-filter-frame");
    await kit.until(() => frame.contentWindow.location.href.includes("/backtest/") && frame.contentDocument.readyState === "complete", "the filter frame");
    kit.report({
      probe: "entered",
      slot,
      context,
      gateShown: gateShown.length > 0,
      width: window.innerWidth,
      height: window.innerHeight,
      frameHasContext: "__ZARN_WINDOW_CONTEXT__" in frame.contentWindow,
      currentEntry: document.querySelector("#window-list .window-entry.current")?.textContent ?? null,
    });
  }

  async function run() {
    // User scripts have no base address of their own: name the module in full.
    const kit = await import(new URL("/e2e/console-probe-kit.js", location.href).href);
    kit.report({ probe: "load", slot, href: location.href, at: loadedAt });
    await (slot === "main" ? mainWindow(kit) : furtherWindow(kit));
  }

  run().catch((error) => {
    window.webkit.messageHandlers.zarnTestReport.postMessage(JSON.stringify({ probe: "error", slot, message: String(error?.message ?? error) }));
  });
})();
