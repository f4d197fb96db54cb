// The page-entry editor: a display-name login, the table of the six page
// entries, the edit dialog and the opening of an entry's member page. Every
// text from the store or the page goes in as text, never as markup.
//
// The display-name login is a local gate that keeps the editor tidy; it
// checks nothing and is no security boundary.
import { canonicalPlatformLoginUrl } from "../core/platform-registry.js";
import { errorText, isObject, textOf } from "../shared/values.js";
import { pageStorage } from "./mock-admin-service.js";

export const ADMIN_SESSION_STORAGE_KEY = "zarn.admin.mock-session.v1";
export const ADMIN_PREVIEW_SLOT = "admin-preview";
const ADMIN_ACTOR = Object.freeze({ role: "admin" });
const TOAST_MS = 2800;
const FALLBACK_ERROR = "本地演示操作失败";

function lookUpElements(document) {
  const byId = (id) => document.getElementById(id);
  return {
    loginScreen: byId("login-screen"),
    loginForm: byId("login-form"),
    loginName: byId("login-display-name"),
    loginError: byId("login-error"),
    loginSubmit: byId("login-submit"),
    editor: byId("editor"),
    sessionLabel: byId("session-label"),
    modeChip: byId("mode-chip"),
    refresh: byId("refresh-button"),
    logout: byId("logout-button"),
    noticeTitle: byId("notice-title"),
    noticeLine: byId("notice-line"),
    status: byId("service-status"),
    rows: byId("platform-rows"),
    dialog: byId("platform-dialog"),
    form: byId("platform-form"),
    id: byId("platform-id"),
    name: byId("platform-name"),
    subtitle: byId("platform-subtitle"),
    loginUrl: byId("platform-login-url"),
    adapter: byId("platform-adapter"),
    enabled: byId("platform-enabled"),
    save: byId("platform-save"),
    toast: byId("toast"),
  };
}

// Dialogs open modally where the web view can, else through their attribute.
function showDialog(dialog) {
  if (dialog.open) return;
  if (typeof dialog.showModal === "function") dialog.showModal();
  else dialog.setAttribute("open", "");
}

function closeDialog(dialog) {
  if (typeof dialog.close === "function") dialog.close();
  else dialog.removeAttribute("open");
}

function bindDialogDismissal(document) {
  let pressedOn = null;
  document.addEventListener("pointerdown", (event) => {
    pressedOn = event.target;
  });
  document.addEventListener("click", (event) => {
    const closer = event.target.closest?.("[data-close-dialog]");
    if (closer) {
      const dialog = document.getElementById(closer.dataset.closeDialog);
      if (dialog) closeDialog(dialog);
      return;
    }
    // A press and release both on the dialog element itself is a backdrop click.
    if (event.target.tagName === "DIALOG" && pressedOn === event.target) closeDialog(event.target);
  });
  document.addEventListener("cancel", (event) => {
    if (event.target.tagName !== "DIALOG") return;
    event.preventDefault();
    closeDialog(event.target);
  }, true);
  document.addEventListener("keydown", (event) => {
    if (event.key !== "Escape") return;
    const dialog = document.querySelector("dialog[open]");
    if (!dialog) return;
    event.preventDefault();
    closeDialog(dialog);
  });
}

export function startAdminEditor({ document, port, storage = pageStorage(), window = globalThis }) {
  const el = lookUpElements(document);
  let session = null;
  let platforms = [];
  let toastTimer = null;
  let saving = false;

  // The toast is raised into the top layer on every message, so that it stays
  // above an open modal dialog and its backdrop.
  function raiseToast() {
    if (typeof el.toast.showPopover !== "function") return;
    if (el.toast.matches(":popover-open")) el.toast.hidePopover();
    el.toast.showPopover();
  }

  function toast(message, kind = "success") {
    el.toast.textContent = message;
    el.toast.dataset.kind = kind;
    raiseToast();
    el.toast.classList.add("visible");
    window.clearTimeout(toastTimer);
    toastTimer = window.setTimeout(() => el.toast.classList.remove("visible"), TOAST_MS);
  }

  function readSavedSession() {
    try {
      const text = storage?.getItem(ADMIN_SESSION_STORAGE_KEY);
      if (text === null || text === undefined) return { missing: true };
      const saved = JSON.parse(text);
      return isObject(saved) ? { saved } : { unreadable: true };
    } catch {
      return { unreadable: true };
    }
  }

  function writeSavedSession(value) {
    try {
      if (value) storage?.setItem(ADMIN_SESSION_STORAGE_KEY, JSON.stringify(value));
      else storage?.removeItem(ADMIN_SESSION_STORAGE_KEY);
    } catch {
      // the session lasts for this page only
    }
  }

  function showEditorScreen(visible) {
    el.loginScreen.hidden = visible;
    el.editor.hidden = !visible;
  }

  function cellWith(...children) {
    const cell = document.createElement("td");
    cell.append(...children);
    return cell;
  }

  function textElement(tag, text, className) {
    const element = document.createElement(tag);
    if (className) element.className = className;
    element.textContent = text;
    return element;
  }

  function actionButton(label, action, id, disabled = false) {
    const button = textElement("button", label, "button small");
    button.type = "button";
    button.dataset.action = action;
    button.dataset.id = id;
    button.disabled = disabled;
    return button;
  }

  function entryRow(entry) {
    const id = textOf(entry.id);
    const loginUrl = textOf(entry.loginUrl);
    const row = document.createElement("tr");
    const nameCell = cellWith(
      textElement("strong", textOf(entry.name)),
      textElement("span", id, "entry-id"),
    );
    if (textOf(entry.subtitle)) nameCell.append(textElement("span", textOf(entry.subtitle), "entry-subtitle"));
    const urlCell = cellWith(textElement("span", loginUrl || "未配置", loginUrl ? "entry-url" : "entry-url muted"));
    if (loginUrl) urlCell.title = loginUrl;
    const enabled = entry.enabled === true;
    const actions = document.createElement("div");
    actions.className = "row-actions";
    actions.append(
      actionButton("打开入口", "open", id, !(loginUrl && enabled)),
      actionButton("编辑", "edit", id),
    );
    row.append(
      nameCell,
      cellWith(textElement("code", textOf(entry.adapterKind))),
      urlCell,
      cellWith(textElement("span", enabled ? "启用" : "停用", enabled ? "badge on" : "badge off")),
      cellWith(actions),
    );
    return row;
  }

  function render() {
    if (platforms.length === 0) {
      const cell = textElement("td", "没有页面配置", "empty");
      cell.colSpan = 5;
      const row = document.createElement("tr");
      row.append(cell);
      el.rows.replaceChildren(row);
    } else {
      el.rows.replaceChildren(...platforms.map(entryRow));
    }
    const diagnostics = port.getDiagnostics() ?? {};
    const sourceLabel = diagnostics.source === "local-mock" ? "Mock API" : "API";
    const count = typeof diagnostics.externalRequestCount === "number" ? String(diagnostics.externalRequestCount) : "—";
    el.modeChip.textContent = "本地 Mock";
    el.noticeTitle.textContent = "离线契约预览";
    el.noticeLine.textContent = "所有修改即时落到本地 Mock 存储，未来可替换同一 API 端口接入服务端。";
    el.status.textContent = `${sourceLabel} · 外部请求 ${count}`;
    el.sessionLabel.textContent = session ? `${session.displayName} · 管理员` : "未登录";
  }

  async function load() {
    const answer = await port.listPlatforms(ADMIN_ACTOR);
    platforms = Array.isArray(answer?.platforms) ? answer.platforms : [];
    render();
  }

  async function withReload(action, successMessage) {
    try {
      await action();
      await load();
      toast(successMessage);
      return true;
    } catch (error) {
      toast(errorText(error) || FALLBACK_ERROR, "error");
      return false;
    }
  }

  async function enterEditor() {
    showEditorScreen(true);
    render();
    try {
      await load();
      return true;
    } catch (error) {
      toast(errorText(error) || FALLBACK_ERROR, "error");
      return false;
    }
  }

  async function restoreSession() {
    const { saved, unreadable } = readSavedSession();
    if (!saved) {
      if (unreadable) writeSavedSession(null);
      return;
    }
    try {
      const answer = await port.adminSession(saved);
      if (!answer || answer.ok === false || answer.active === false) throw new Error("inactive");
    } catch {
      writeSavedSession(null);
      return;
    }
    session = {
      displayName: textOf(saved.displayName) || "管理员",
      role: textOf(saved.role) || "admin",
      credentialsStored: false,
    };
    await enterEditor();
  }

  async function login(event) {
    event.preventDefault();
    const displayName = el.loginName.value.trim();
    if (!displayName) {
      el.loginError.textContent = "请输入管理员显示名称";
      return;
    }
    el.loginSubmit.disabled = true;
    try {
      const answer = await port.adminLogin({ displayName });
      session = { displayName: textOf(answer?.displayName) || displayName, role: "admin", credentialsStored: false };
      writeSavedSession(session);
      el.loginError.textContent = "";
      if (await enterEditor()) toast(`欢迎，${session.displayName}`);
    } catch (error) {
      el.loginError.textContent = errorText(error) || FALLBACK_ERROR;
    } finally {
      el.loginSubmit.disabled = false;
    }
  }

  async function logout() {
    try {
      await port.adminLogout(session ?? {});
    } catch {
      // leaving never fails
    }
    session = null;
    platforms = [];
    writeSavedSession(null);
    showEditorScreen(false);
    el.loginName.value = "";
    render();
    toast("已退出本地 Mock 后台");
  }

  function editEntry(entry) {
    el.id.value = textOf(entry.id);
    el.name.value = textOf(entry.name);
    el.subtitle.value = textOf(entry.subtitle);
    el.loginUrl.value = textOf(entry.loginUrl);
    el.adapter.value = textOf(entry.adapterKind);
    el.enabled.checked = entry.enabled === true;
    showDialog(el.dialog);
  }

  async function saveEntry(event) {
    event.preventDefault();
    if (saving) return;
    saving = true;
    el.save.disabled = true;
    const id = el.id.value;
    const input = {
      subtitle: el.subtitle.value.trim(),
      loginUrl: el.loginUrl.value.trim() || null,
      enabled: el.enabled.checked,
    };
    const saved = await withReload(async () => {
      const answer = await port.updatePlatform(id, input, ADMIN_ACTOR);
      if (!answer?.ok) throw new Error();
    }, "页面配置已保存");
    saving = false;
    el.save.disabled = false;
    if (saved) closeDialog(el.dialog);
  }

  // Only an address that passes the registry's rule is ever opened.
  async function openEntry(entry) {
    const loginUrl = entry.enabled === true ? canonicalPlatformLoginUrl(entry.id, entry.loginUrl, null) : null;
    if (!loginUrl) {
      toast("该页面没有可用登录入口", "error");
      return;
    }
    try {
      const invoke = window.__QUEND__?.core?.invoke;
      if (typeof invoke === "function") {
        await invoke("open_platform_login_window", {
          profile: textOf(entry.id),
          slot: ADMIN_PREVIEW_SLOT,
          loginUrl,
          title: textOf(entry.name),
        });
      } else {
        window.open(loginUrl, "_blank", "noopener,noreferrer");
      }
      toast("已打开人工登录入口");
    } catch (error) {
      toast(errorText(error) || FALLBACK_ERROR, "error");
    }
  }

  function onRowAction(event) {
    const button = event.target.closest("button[data-action]");
    if (!button || button.disabled) return;
    const entry = platforms.find((platform) => textOf(platform.id) === button.dataset.id);
    if (!entry) return;
    if (button.dataset.action === "edit") editEntry(entry);
    else openEntry(entry);
  }

  bindDialogDismissal(document);
  el.loginForm.addEventListener("submit", login);
  el.logout.addEventListener("click", logout);
  el.refresh.addEventListener("click", () => withReload(async () => {}, "本地 Mock 数据已刷新"));
  el.rows.addEventListener("click", onRowAction);
  el.form.addEventListener("submit", saveEntry);

  return { ready: restoreSession() };
}
