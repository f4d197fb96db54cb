// The backtest page. Opened alone it is a client of the hosted backtest
// service (sign-in, runs, results); opened with "?embed=filter" it is the
// console's number filter and sends every generated candidate list to the
// console that frames it. This module says which screen follows which change
// of the page's state, binds every control and starts the page.

import { applyModeBox, cleanDigitField, mirrorModeBoxes } from "./filter-form.js";
import {
  alignFilterPair,
  clearPreview,
  fillLatestDraw,
  generatePreview,
  invalidatePreview,
  previewFollowsSource,
  reapplyPreview,
  resetFilter,
} from "./filter-panel.js";
import { renderResults, renderRecentRuns, renderRunViews } from "./hosted-results.js";
import { followNewerRuns, loadRun, resumeWaitingPolls, runFollowsSource, stopRuns, submitRun } from "./hosted-runs.js";
import { connectService, loadOverview, refreshOverview, showSignInTab, signOut, startSession, submitSignIn } from "./hosted-session.js";
import { SOURCE_STORAGE_KEY, errorMessage, readSession, setStatus, showToast } from "./page.js";
import { quickFillRange, rangeEdited, rangeFollowsOverview, renderRangeNote } from "./range-fields.js";
import { planFollowsStrategy, renderPlan, restoreSavedStrategies, showSource } from "./sources.js";
import { createPage, listen, setSource } from "./state.js";
import {
  alignManualFields,
  alignMonitor,
  importTextFile,
  panelsFollowSource,
  parseText,
  renderTemplate,
  renderTemplateGroups,
  reportTemplateRecipes,
  templateFollowsStrategy,
  useManual,
  useTemplate,
} from "./strategy-panels.js";

const TUTORIAL_OFFSET = 8;

function openTutorial(page) {
  const dialog = page.ui.tutorialDialog;
  if (!dialog.open) dialog.showModal();
  page.ui.tutorialContent.scrollTop = 0;
}

function scrollTutorialTo(page, link) {
  const target = page.doc.getElementById(link.getAttribute("href").slice(1));
  const content = page.ui.tutorialContent;
  if (!target) return;
  content.scrollTo({ top: target.offsetTop - content.offsetTop - TUTORIAL_OFFSET, behavior: "smooth" });
}

const ACTIONS = {
  "open-tutorial": openTutorial,
  "sign-in-tab": (page, element) => showSignInTab(page, element.dataset.tab),
  "sign-out": signOut,
  "refresh-overview": refreshOverview,
  "fill-latest-draw": fillLatestDraw,
  "generate-preview": generatePreview,
  "reset-filter": resetFilter,
  "reapply-preview": reapplyPreview,
  "use-manual": useManual,
  "parse-text": (page) => parseText(page),
  "use-template": useTemplate,
  "submit-run": submitRun,
};

// Who follows each change of the page's state, in this order.
const LISTENERS = {
  strategy: [planFollowsStrategy, templateFollowsStrategy],
  source: [showSource, previewFollowsSource, panelsFollowSource, runFollowsSource, renderRunViews],
  cleared: [stopRuns, clearPreview, renderPlan, renderResults],
  run: [renderResults],
  runList: [renderRecentRuns],
  runPicked: [(page, runId) => loadRun(page, runId).catch((error) => showToast(page, errorMessage(error), "error"))],
  runsMoved: [(page) => loadOverview(page).catch(() => {})],
  overview: [rangeFollowsOverview, renderRecentRuns, renderTemplate, followNewerRuns, renderResults],
  signedIn: [restoreSavedStrategies],
  entered: [resumeWaitingPolls],
};

function wire(page) {
  for (const [change, listeners] of Object.entries(LISTENERS)) {
    for (const listener of listeners) listen(page, change, listener);
  }
}

function onClick(page, event) {
  const target = event.target;
  if (target instanceof HTMLDialogElement && target.open) {
    // A click on the backdrop, outside the dialog's box.
    const box = target.getBoundingClientRect();
    const inside = event.clientX >= box.left && event.clientX <= box.right && event.clientY >= box.top && event.clientY <= box.bottom;
    if (!inside) target.close();
    return;
  }
  const closer = target.closest?.("[data-close-dialog]");
  if (closer) {
    page.doc.getElementById(closer.dataset.closeDialog)?.close();
    return;
  }
  const link = target.closest?.(".tutorial-toc a");
  if (link) {
    event.preventDefault();
    scrollTutorialTo(page, link);
    return;
  }
  const control = target.closest?.("[data-action]");
  if (control && ACTIONS[control.dataset.action] && !control.disabled) ACTIONS[control.dataset.action](page, control, event);
}

// Any edit inside the filter panel invalidates the candidates shown.
function onFilterEdit(page, event) {
  const target = event.target;
  if (target.matches("input[data-mode-for]")) applyModeBox(page.ui.sourcePanelFilter, target);
  if (target.matches("input[data-digits]")) cleanDigitField(target);
  if (target === page.ui.filterPlay) alignFilterPair(page);
  if (target === page.ui.filterPreviewCodes) return;
  invalidatePreview(page);
}

function onChange(page, event) {
  const target = event.target;
  const { ui } = page;
  if (target.name === "source-mode") setSource(page, target.value);
  else if (target.name === "strategy-type") {
    page.templateType = target.value;
    renderTemplateGroups(page);
  } else if (target === ui.templatePlay || target === ui.templateMonitorEnabled) renderTemplateGroups(page);
  else if (target === ui.templateRecipeText) reportTemplateRecipes(page);
  else if (target === ui.manualPlay) alignManualFields(page);
  else if (target === ui.manualMonitorEnabled) alignMonitor(page, "manual");
  else if (target === ui.textMonitorEnabled) alignMonitor(page, "text");
  else if (target === ui.textImportFile) importTextFile(page, target);
  else if (target === ui.templateImportFile) importTextFile(page, target, { toTextSource: true });
  else if (target === ui.sampleSize) quickFillRange(page);
  else if (target === ui.strategyEnd) renderPlan(page);
}

function onInput(page, event) {
  const target = event.target;
  if (target === page.ui.backtestStartIssue || target === page.ui.backtestEndIssue) rangeEdited(page);
  else if (target === page.ui.strategyStake || target === page.ui.strategyLadder) renderPlan(page);
}

function bind(page) {
  const { doc, ui } = page;
  doc.addEventListener("click", (event) => onClick(page, event));
  doc.addEventListener("change", (event) => onChange(page, event));
  doc.addEventListener("input", (event) => onInput(page, event));
  for (const type of ["input", "change"]) ui.sourcePanelFilter.addEventListener(type, (event) => onFilterEdit(page, event));
  ui.loginForm.addEventListener("submit", (event) => {
    event.preventDefault();
    submitSignIn(page, "login");
  });
  ui.registerForm.addEventListener("submit", (event) => {
    event.preventDefault();
    submitSignIn(page, "register");
  });
}

function start(page) {
  wire(page);
  bind(page);
  showSignInTab(page, "login");
  mirrorModeBoxes(page.ui.sourcePanelFilter);
  alignFilterPair(page);
  alignManualFields(page);
  alignMonitor(page, "manual");
  alignMonitor(page, "text");
  renderTemplate(page);
  renderRangeNote(page, { beforeInput: true });
  setSource(page, readSession(page, SOURCE_STORAGE_KEY) ?? "filter");

  if (page.embed) {
    page.doc.body.classList.add("embed-filter");
    page.ui.workbench.hidden = false;
    setStatus(page.ui.filterStatus, "筛选规则与软件内回测共用；生成后会立即把候选号码送回软件。");
    return;
  }
  connectService(page);
  startSession(page);
}

start(createPage(document, window));
