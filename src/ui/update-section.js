// The update prompt in the console: its chip in the header, its dialog and
// the gate's notice. The monitor starts on entry, in the window of slot
// `main` only (the prompt checks the slot).
import { createUpdatePrompt } from "./update-prompt.js";
import { DEFAULT_SERVER_BASE_URL } from "./console-settings.js";
import { hasNativeHost, invokeCommand } from "./host-bridge.js";
import { isRealRun } from "./run-control.js";

export function onStart(ctx) {
  ctx.updatePrompt = createUpdatePrompt({
    ui: ctx.ui,
    slot: ctx.slot,
    serverBaseUrl: DEFAULT_SERVER_BASE_URL,
    invoke: hasNativeHost() ? invokeCommand : null,
    hostUpdater: globalThis.__QUEND__?.updater ?? null,
    isShellHidden: () => ctx.ui.appShell.hidden,
    isEngineRunning: () => ctx.controller?.state?.offline?.settings?.engineRunning === true,
    isRealRunActive: () =>
      [ctx.controller, ...[...ctx.backgroundContexts.values()].map((context) => context.controller)].some((controller) =>
        isRealRun(controller?.state?.offline?.settings),
      ),
  });
}

// A release found while the gate showed is offered once the console shows.
export function onShellShown(ctx) {
  ctx.updatePrompt.showPendingRelease();
}

export function onEntered(ctx) {
  ctx.updatePrompt.startUpdateMonitor();
}

export function onUnload(ctx) {
  ctx.updatePrompt.stop();
}

export const actions = {
  "update-chip": (ctx) => ctx.updatePrompt.onChipClick(),
  "defer-update": (ctx) => ctx.updatePrompt.onLaterClick(),
  "install-update": (ctx, form, event) => ctx.updatePrompt.onInstallSubmit(event),
};
