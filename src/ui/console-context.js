// The console context: the state of one console window and the services
// every screen uses. Screens receive it as `ctx`; see ui/app.js for how a
// screen plugs in.
import { createWorkspaceStorage } from "../core/profile-store.js";
import { createEulaSession } from "../offline/eula-session.js";
import { SOUND_ENABLED_KEY, getLocal } from "./console-settings.js";
import { camelCaseId, downloadFile } from "./dom.js";
import { errorText, hasNativeHost, listenEvent } from "./host-bridge.js";
import { textOf } from "../shared/values.js";
import { computeRenderKey } from "./render-key.js";
import { showConfirm } from "./confirm-dialog.js";
import { showToast } from "./toasts.js";

// Every element with an id, under its camel-case name ("engine-button" ->
// ui.engineButton).
export function cacheUi(document) {
  const ui = {};
  for (const node of document.querySelectorAll("[id]")) ui[camelCaseId(node.id)] = node;
  return ui;
}

const MAX_SHOWN_FILE_NAME = 200;

export function createConsoleContext({ window, document, identity, modules }) {
  const ctx = {
    window,
    document,
    modules,
    ui: {},

    // which window this is
    slot: identity.slot,
    profileId: identity.profileId,
    homeProfileId: identity.homeProfileId ?? identity.profileId,
    inheritsProcessEula: identity.inheritsProcessEula,
    eulaSession: createEulaSession(),
    entering: false,

    // the active workspace and the others of this window
    controller: null,
    appState: null,
    profileCatalog: [],
    platformAdapter: null,
    platformObservation: null,
    backgroundContexts: new Map(),
    backgroundContextPromises: new Map(),
    soundEnabled: getLocal(SOUND_ENABLED_KEY, "") !== "false",
    engineTransition: "",

    // screens
    activeTab: "strategies",
    lastRenderKey: "",
    confirmAction: null,
    confirmCancel: null,

    // the strategy editor: what it edits
    strategyEditor: null,

    // filled in by ui/app.js
    session: null,
    rehearsal: null,
    storage: null,

    // services one screen offers another, set by the screen that owns them:
    // the backtest tab (ui/backtest-section.js: selectStrategy(id)); the
    // strategy screen's card, drawn into a container for a strategy or a
    // union group (renderStrategyCard(container, strategies)); the strategy
    // editor (openStrategyEditor(strategy | null, {origin: "backtest"})).
    backtest: null,
    renderStrategyCard: null,
    openStrategyEditor: null,
  };

  // Calls the hook of that name on every module that has one. A failing
  // hook is reported and does not stop the others.
  ctx.notify = (hook, ...args) => {
    for (const module of ctx.modules) {
      if (typeof module[hook] !== "function") continue;
      try {
        const outcome = module[hook](ctx, ...args);
        if (outcome && typeof outcome.catch === "function") outcome.catch((error) => reportScreenError(error));
      } catch (error) {
        reportScreenError(error);
      }
    }
  };

  function reportScreenError(error) {
    console.error(error);
    ctx.toast(`界面更新失败：${errorText(error, "未知错误")}`, "error");
  }

  // Nothing is drawn before a workspace is loaded; then every screen draws
  // from the controller's state, in module order, whenever the render key
  // changed (or when forced).
  ctx.render = (force = false) => {
    const state = ctx.controller?.state;
    if (!state) return;
    ctx.appState = state;
    const key = computeRenderKey(ctx);
    if (!force && key === ctx.lastRenderKey) return;
    ctx.lastRenderKey = key;
    for (const module of ctx.modules) {
      if (typeof module.render !== "function") continue;
      try {
        module.render(ctx);
      } catch (error) {
        reportScreenError(error);
      }
    }
  };

  ctx.toast = (message, level = "info") => showToast(ctx, message, level);
  ctx.showConfirm = (title, message, action, options) => showConfirm(ctx, title, message, action, options);

  ctx.showControllerError = (error) => {
    const message = errorText(error, "本地操作失败");
    ctx.render(true);
    ctx.toast(message, "error");
    if (ctx.soundEnabled) ctx.notify("onControllerError", message);
  };

  // A failed save stays on screen until a later save succeeds; the workspace
  // in memory is kept either way.
  ctx.showSaveResult = (error) => {
    const notice = ctx.ui.storageAlert;
    if (!notice) return;
    if (error) {
      notice.textContent = `${errorText(error, "工作区保存失败")}。当前数据仍保留在本窗口内存中，请勿关闭窗口，释放磁盘空间后再操作一次以重新保存。`;
      notice.hidden = false;
      ctx.toast(errorText(error, "工作区保存失败"), "error");
    } else if (!notice.hidden) {
      notice.hidden = true;
      notice.textContent = "";
    }
  };

  ctx.copyText = (value) => copyText(ctx, value);
  // The desktop host saves a download into the user's download folder under
  // its name, numbered when taken, and then says which name it wrote: the
  // user is told that name. (A plain browser saves where it is set to.)
  const desktop = hasNativeHost();
  ctx.download = (name, contents, type) => {
    download(ctx, name, contents, type);
    if (!desktop) ctx.toast(`文件已保存到下载文件夹：${name}（已有同名文件时名字后加序号）`, "info");
  };
  listenEvent("download-saved", (event) => {
    const name = textOf(event?.payload?.name).slice(0, MAX_SHOWN_FILE_NAME);
    ctx.toast(`文件已保存到下载文件夹：${name}`, "info");
  });
  listenEvent("download-failed", () => ctx.toast("文件未能保存：下载文件夹无法写入，请检查该文件夹后重新导出", "error"));

  ctx.storage = createWorkspaceStorage({ onSaveResult: (error) => ctx.showSaveResult(error) });
  return ctx;
}

// Writes to the clipboard; when the page may not, through a hidden text area
// and the copy command. Rejects when neither way copied anything.
export async function copyText(ctx, value) {
  const text = value === null || value === undefined ? "" : String(value);
  try {
    await ctx.window.navigator.clipboard.writeText(text);
    return;
  } catch {
    // refused without a user gesture, or no clipboard access: try the old way
  }
  const document = ctx.document;
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.cssText = "position:fixed;top:0;left:0;width:1px;height:1px;opacity:0;";
  document.body.append(area);
  let copied = false;
  try {
    area.select();
    copied = document.execCommand("copy") === true;
  } catch {
    copied = false;
  } finally {
    area.remove();
  }
  if (!copied) throw new Error("复制失败：剪贴板不可用，请手动选择文本复制");
}

export function download(ctx, name, contents, type = "application/json") {
  downloadFile(ctx.document, name, contents, type);
}
