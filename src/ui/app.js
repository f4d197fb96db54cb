// Console entry: wires the screen modules to one console context and binds
// every user event of the document, here and nowhere else.
//
// How a screen plugs in:
// - Write it as a module under src/ui/ and add it to MODULES below, in the
//   order screens draw (the render cycle calls them in this order).
// - Export `render(ctx)` to draw from `ctx.appState` (and `ctx.platformAdapter`)
//   into the containers of index.html; `ctx.ui.<camelCaseId>` holds every
//   element with an id. Build nodes with ui/dom.js; data goes in as text.
// - Export `actions`: { name(ctx, element, event) {...} }. The document names
//   them with data-action="name" (click), data-change, data-input or
//   data-submit; names are unique across modules. An action may be async;
//   a failure it does not handle itself becomes an error toast.
// - Export `windowEvents`: { resize(ctx, event) {...} } for window listeners
//   (resize, storage, message, beforeunload).
// - Export lifecycle hooks as needed, called through ctx.notify:
//   onStart (page loaded, before the gate), onShellShown, onEntered (once per
//   page), onPlatformAdapterCreated, onProfileActive, onProfileLeaving,
//   onEngineStopping, onTabShown(tab), onControllerError(message),
//   onAudioGesture, onSoundSwitchedOn, onUnload, and
//   onBackgroundSnapshot(context) after a background workspace took a page
//   snapshot (its sounds and spoken alerts).
// - Use the context's services: ctx.render(force), ctx.toast(message, level),
//   ctx.showConfirm(title, message, action), ctx.showControllerError(error),
//   ctx.copyText(text), ctx.download(name, contents, type), ctx.session.*
//   (profiles, windows, sound preference), ctx.rehearsal.* (rehearsal ticks)
//   and ctx.live.* (the live bridge: platform windows, snapshots, retry timers).
import { createConsoleContext, cacheUi } from "./console-context.js";
import { createRehearsal } from "./rehearsal.js";
import { createSession, resolveWindowIdentity } from "./session.js";
import { errorText } from "./host-bridge.js";
import * as toasts from "./toasts.js";
import * as gate from "./gate.js";
import * as header from "./header.js";
import * as rail from "./rail.js";
import * as soundButton from "./sound-button.js";
import * as tabs from "./tabs.js";
import * as confirmDialog from "./confirm-dialog.js";
import * as updateSection from "./update-section.js";
import * as liveBridge from "./live-bridge.js";
import * as runControl from "./run-control.js";
import * as livePanel from "./live-panel.js";
import * as planQueue from "./plan-queue.js";
import * as inspector from "./inspector.js";
import * as backtestSection from "./backtest-section.js";
import * as audioAlerts from "./audio-alerts.js";
import * as clearingActions from "./clearing-actions.js";
import * as recipeLibrary from "./recipe-library.js";
import * as settingsTab from "./settings-tab.js";
import * as strategyCards from "./strategy-cards.js";
import * as strategyEditor from "./strategy-editor.js";

const MODULES = [
  toasts,
  audioAlerts,
  gate,
  header,
  rail,
  soundButton,
  liveBridge,
  runControl,
  livePanel,
  planQueue,
  tabs,
  inspector,
  confirmDialog,
  updateSection,
  clearingActions,
  strategyCards,
  strategyEditor,
  recipeLibrary,
  settingsTab,
  backtestSection,
];

// Event type -> the data attribute that names the action.
const EVENT_ATTRIBUTES = { click: "action", change: "change", input: "input", submit: "submit" };
const WINDOW_EVENTS = ["resize", "storage", "message", "beforeunload"];

function actionTable(modules) {
  const table = new Map();
  for (const module of modules) {
    for (const [name, handler] of Object.entries(module.actions ?? {})) {
      if (table.has(name)) throw new Error(`action ${name} is defined twice`);
      table.set(name, handler);
    }
  }
  return table;
}

function bindEvents(ctx) {
  const actions = actionTable(ctx.modules);
  for (const [type, attribute] of Object.entries(EVENT_ATTRIBUTES)) {
    ctx.document.addEventListener(type, (event) => {
      const target = event.target instanceof Element ? event.target : null;
      if (type === "click") {
        const closer = target?.closest("[data-close-dialog]");
        if (closer) ctx.document.getElementById(closer.dataset.closeDialog)?.close();
      }
      const element = target?.closest(`[data-${attribute}]`);
      if (!element) return;
      const handler = actions.get(element.dataset[attribute]);
      if (!handler) return;
      if (type === "submit") event.preventDefault();
      if (element.disabled === true) return;
      const fail = (error) => ctx.toast(errorText(error, "操作失败"), "error");
      try {
        const outcome = handler(ctx, element, event);
        if (outcome && typeof outcome.catch === "function") outcome.catch(fail);
      } catch (error) {
        fail(error);
      }
    });
  }
  for (const type of WINDOW_EVENTS) {
    ctx.window.addEventListener(type, (event) => {
      for (const module of ctx.modules) module.windowEvents?.[type]?.(ctx, event);
      if (type === "beforeunload") {
        ctx.rehearsal.stopAll();
        ctx.notify("onUnload");
      }
    });
  }
}

const identity = resolveWindowIdentity({
  search: window.location.search,
  nativeContext: globalThis.__ZARN_WINDOW_CONTEXT__,
});
const ctx = createConsoleContext({ window, document, identity, modules: MODULES });
ctx.session = createSession(ctx);
ctx.rehearsal = createRehearsal(ctx);
ctx.ui = cacheUi(document);
ctx.notify("onStart");
bindEvents(ctx);
ctx.session.initialize();
