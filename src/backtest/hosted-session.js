// The hosted service session: the sign-in screen, signing in, registering
// and signing out, and the overview (history, recent runs) of the signed-in
// account.

import { formatPoints } from "../shared/math.js";
import { createHostedClient } from "./hosted-client.js";
import { latestRunsBySource } from "./hosted-run.js";
import { errorMessage, setStatus, showToast } from "./page.js";
import { CODE_SOURCES } from "./plan-summary.js";
import { clearSources, tell } from "./state.js";

export const SESSION_EXPIRED_TEXT = "登录已失效，账号可能已在其他设备登录，请重新登录。";

export function connectService(page) {
  page.client = createHostedClient({
    fetch: (...args) => page.win.fetch(...args),
    // A refused sign-in attempt is answered in its own form.
    onUnauthorized: () => {
      if (!page.signingIn) showSignIn(page, SESSION_EXPIRED_TEXT);
    },
  });
}

export function showSignInTab(page, tab) {
  const login = tab !== "register";
  page.ui.signInTabLogin.setAttribute("aria-selected", String(login));
  page.ui.signInTabRegister.setAttribute("aria-selected", String(!login));
  page.ui.loginForm.hidden = !login;
  page.ui.registerForm.hidden = login;
}

export function showSignIn(page, loginError = "") {
  page.account = null;
  page.overview = null;
  page.ui.workbench.hidden = true;
  page.ui.signInScreen.hidden = false;
  setStatus(page.ui.loginError, loginError, loginError ? "error" : "");
}

function showWorkbench(page) {
  page.ui.signInScreen.hidden = true;
  page.ui.workbench.hidden = false;
  page.ui.accountPhone.textContent = String(page.account?.phone ?? "");
}

// After sign-in: the workbench, the overview, the saved strategies and the
// latest run of the current source; waiting runs are polled again.
async function enterWorkbench(page, account) {
  page.account = account && typeof account === "object" ? account : {};
  showWorkbench(page);
  tell(page, "signedIn");
  try {
    await loadOverview(page);
  } catch (error) {
    showToast(page, errorMessage(error), "error");
  }
  if (page.account) tell(page, "entered");
}

export async function startSession(page) {
  try {
    const session = await page.client("auth/session");
    if (session.authenticated === true) await enterWorkbench(page, session.account);
    else showSignIn(page, session.sessionPresent === true ? SESSION_EXPIRED_TEXT : "");
  } catch (error) {
    if (error.status !== 401) showSignIn(page, errorMessage(error));
  }
}

// Login or registration from its form.
export async function submitSignIn(page, mode) {
  const register = mode === "register";
  const form = register ? page.ui.registerForm : page.ui.loginForm;
  const errorLine = register ? page.ui.registerError : page.ui.loginError;
  if (register && !page.ui.registerConsent.checked) {
    setStatus(errorLine, "请先确认使用边界", "error");
    return;
  }
  if (!form.reportValidity()) return;
  const phone = (register ? page.ui.registerPhone : page.ui.loginPhone).value.trim();
  const password = (register ? page.ui.registerPassword : page.ui.loginPassword).value;
  const button = form.querySelector('button[type="submit"]');
  button.disabled = true;
  page.signingIn = true;
  try {
    const answer = await page.client(register ? "auth/register" : "auth/login", { method: "POST", body: { phone, password } });
    page.ui.loginForm.reset();
    page.ui.registerForm.reset();
    setStatus(page.ui.loginError, "");
    setStatus(page.ui.registerError, "");
    await enterWorkbench(page, answer.account);
  } catch (error) {
    setStatus(errorLine, errorMessage(error), "error");
  } finally {
    page.signingIn = false;
    button.disabled = false;
  }
}

export async function signOut(page) {
  try {
    await page.client("auth/logout", { method: "POST", body: {} });
  } catch {
    // signed out here whatever the service answered
  }
  clearSources(page);
  showSignIn(page);
}

function renderHistory(page) {
  const history = page.overview?.history ?? {};
  const count = Number(history.count);
  page.ui.historyCount.textContent = `${formatPoints(Number.isFinite(count) ? count : 0, 0)} 期`;
  page.ui.historyRange.textContent =
    history.earliestIssue && history.latestIssue ? `${String(history.earliestIssue)} 至 ${String(history.latestIssue)}` : "等待服务器";
}

export async function loadOverview(page) {
  const overview = await page.client("overview");
  if (!page.account) return;
  page.overview = overview;
  if (overview.account && typeof overview.account === "object") {
    page.account = overview.account;
    page.ui.accountPhone.textContent = String(overview.account.phone ?? "");
  }
  const held = Object.fromEntries(CODE_SOURCES.map((source) => [source, page.slots[source].run]).filter(([, run]) => run));
  const latest = latestRunsBySource(overview.runs, held);
  const newer = CODE_SOURCES.filter((source) => latest[source] && latest[source] !== held[source]);
  for (const source of newer) {
    page.slots[source].run = latest[source];
    page.slots[source].detailPage = 1;
  }
  renderHistory(page);
  tell(page, "overview", { newer });
}

export async function refreshOverview(page) {
  try {
    await loadOverview(page);
    showToast(page, "任务列表已刷新", "success");
  } catch (error) {
    showToast(page, errorMessage(error), "error");
  }
}
