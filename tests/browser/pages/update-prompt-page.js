// The update prompt on a page of its own, wired the way the console entry
// wires it: the element cache, the three user events, entry through the gate.
import { createUpdatePrompt } from "/ui/update-prompt.js";

const cacheKey = (id) => id.replace(/-([a-z])/g, (_, letter) => letter.toUpperCase());
const ui = {};
for (const element of document.querySelectorAll("[id]")) ui[cacheKey(element.id)] = element;

// Every text the chip shows, in order.
window.chipHistory = [];
new MutationObserver(() => window.chipHistory.push(ui.updateStatus.textContent)).observe(ui.updateStatus, {
  childList: true,
  characterData: true,
  subtree: true,
});

window.startUpdatePrompt = ({ slot = "main", serverBaseUrl, gateShowing = false }) => {
  ui.startGate.hidden = !gateShowing;
  ui.appShell.hidden = gateShowing;
  const invoke = window.__QUEND__?.core?.invoke;
  const prompt = createUpdatePrompt({
    ui,
    slot,
    serverBaseUrl,
    invoke: typeof invoke === "function" ? invoke : null,
    hostUpdater: window.__QUEND__?.updater ?? null,
    isShellHidden: () => ui.appShell.hidden,
  });
  ui.updateStatus.addEventListener("click", () => prompt.onChipClick());
  ui.updateLater.addEventListener("click", () => prompt.onLaterClick());
  ui.updateForm.addEventListener("submit", (event) => prompt.onInstallSubmit(event));
  window.updatePrompt = prompt;
  prompt.startUpdateMonitor();
};

window.enterConsole = () => {
  ui.startGate.hidden = true;
  ui.appShell.hidden = false;
  window.updatePrompt.showPendingRelease();
};
