// Helpers of the probe scripts that the end-to-end build places into console
// windows: reporting to the test, waiting on the page, painting.
export function report(record) {
  window.webkit.messageHandlers.zarnTestReport.postMessage(JSON.stringify(record));
}

export function consoleState() {
  return document.documentElement.dataset.consoleState ?? "";
}

// What the page shows, for a failure report.
function describePage() {
  const toasts = [...document.querySelectorAll("#toast-stack .toast")].map((node) => node.textContent);
  return `state ${consoleState() || "none"}, toasts ${JSON.stringify(toasts)}`;
}

export function until(check, what, timeoutMs = 60000) {
  const started = Date.now();
  return new Promise((resolve, reject) => {
    (function poll() {
      let value;
      try {
        value = check();
      } catch {
        value = undefined;
      }
      if (value) resolve(value);
      else if (Date.now() - started > timeoutMs) reject(new Error(`timed out waiting for ${what} (${describePage()})`));
      else setTimeout(poll, 20);
    })();
  });
}

// Resolves once the current content has been painted.
export function painted() {
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
}

export function toastShown(text) {
  return [...document.querySelectorAll("#toast-stack .toast")].some((node) => node.textContent === text);
}

export async function enterThroughGate() {
  await until(() => consoleState() === "gate", "the gate");
  document.getElementById("eula-checkbox").click();
  document.getElementById("eula-continue").click();
  await until(() => consoleState() === "entered", "entry");
}

// The first three recipes of the program's built-in batch, parsed with the
// console's own reader (passed in, loaded from the program's pages).
export async function builtInRecipes(parseRecipeText) {
  const batch = await window.__QUEND__.core.invoke("read_recipe_batch", {});
  const decoder = new TextDecoder("gbk");
  return batch.files.slice(0, 3).map((file) => {
    const bytes = Uint8Array.from(atob(file.base64), (character) => character.charCodeAt(0));
    return parseRecipeText(decoder.decode(bytes), { number: file.number, parsedAt: "2026-01-01T00:00:00.000Z" });
  });
}

// At the first gate (nothing stored yet), stores the main window's
// workspace of each of these profiles with these strategies, the way the console saves
// it, and reports {probe: "seeded"}; a failure reports {probe: "error"}.
// Seed pages of a user's day call it so the user meets the workspace when
// they enter. It presses nothing.
export async function seedMainWorkspace(strategies, profiles = ["page-new-home"]) {
  const APP_KEY = "zarn-unified-desktop-v1:main";
  try {
    const [engine, { createUnifiedState }, { ProfileStore, IndexedDbStorage }] = await Promise.all([
      import("../offline/engine.js"),
      import("../core/workspace.js"),
      import("../core/profile-store.js"),
    ]);
    const storage = new IndexedDbStorage();
    await until(() => consoleState() === "gate", "the gate");
    if ((await storage.read(`${APP_KEY}:profile:${profiles[0]}`)) !== undefined) return report({ probe: "seeded", already: true });
    const offline = engine.createOfflineState({
      settings: { stopLoss: 0, takeProfit: 0, lossAlertThreshold: 3, maxConsecutiveLosses: 0 },
      strategies,
    });
    const store = new ProfileStore({ storage, appKey: APP_KEY });
    // the fixed sequence, so a local rehearsal on these workspaces draws alike every run
    for (const profileId of profiles) await store.save({ ...createUnifiedState({ profileId, rehearsalSeed: 20260831 }), offline });
    report({ probe: "seeded", strategies: offline.strategies.length });
  } catch (error) {
    report({ probe: "error", message: String(error?.message ?? error) });
  }
}
