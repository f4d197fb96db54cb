// ==== 2. Routes =============================================================
// A section of the page executor (executor.js), composed after executor-page-reading.js.

const LEGACY_PANEL_PROFILES = ["page-4", "page-5", "page-2"];
const LEGACY_PANEL_MARKS = "#betBtn, #tool_ys_input, #countDown, #showData td[name], #etby td[name]";
const SIGNED_IN_SHELL_MARKS = ["#curr", "#WS-input-amount", ".ws-submit", "#WS_topbar_period_no", "#WS_side_periodno", "#index_num"];
const NUMBER_CONTROLS = "#WS-list input[data-type], input[data-type], .ws-sel-row[data-type]";
const SELECTION_CONTROLS = "input[data-type], .ws-sel-row[data-type]";
const CONTROL_CELLS = ".ws-input-p,.ws-playbox,.ws-sel-row";
const ROUTE_CONTROL_COUNTS = { "set-o": 30, "set-t": 100 };
const ROUTE_WAIT_MS = 12000;
const ROUTE_POLL_MS = 100;

function isLegacyPage4() {
  return (
    LEGACY_PANEL_PROFILES.includes(textValue(payloadValue("profileId"))) ||
    isLegacyPanelHost(location.hostname) ||
    Boolean(document.querySelector(LEGACY_PANEL_MARKS))
  );
}

// The login or entry page: its address, or a search box without any of the
// signed-in shell's own marks (the order page has search boxes too).
function isEntryPage() {
  if (/\/entry\//i.test(location.href)) return true;
  const searchBox = Array.from(document.querySelectorAll(".ws-search-input")).some(visible);
  return searchBox && !SIGNED_IN_SHELL_MARKS.some((selector) => Array.from(document.querySelectorAll(selector)).some(visible));
}

// A number control can be used when it or the cell around it is shown.
function reachable(element) {
  return visible(element) || visible(element.closest(CONTROL_CELLS));
}

function numberControls() {
  return Array.from(document.querySelectorAll(NUMBER_CONTROLS)).filter(reachable);
}

function firstVisible(selector) {
  return Array.from(document.querySelectorAll(selector)).find(visible) || null;
}

function routeReady(route) {
  if (route === "import") return Boolean(firstVisible(".ws-upload,input[type=file]") && firstVisible("[name='CM'],#WS-input-amount"));
  if (ROUTE_CONTROL_COUNTS[route]) return numberControls().length >= ROUTE_CONTROL_COUNTS[route];
  return Boolean(firstVisible(".ws-submit"));
}

function normalizeDataType(value) {
  return textValue(value).normalize("NFKC").replace(/：/g, ":").replace(/\s+/g, "").toUpperCase();
}

function isDisabledControl(element) {
  return element.disabled === true || element.classList.contains("ws-disabled");
}

function findSelection(value) {
  const wanted = normalizeDataType(value);
  return (
    Array.from(document.querySelectorAll(SELECTION_CONTROLS)).find(
      (element) =>
        normalizeDataType(element.getAttribute("data-type")) === wanted && !isDisabledControl(element) && reachable(element),
    ) || null
  );
}

// Moves the shell to a play route and waits until its controls (and, for the
// one-digit route, every selection's control) are there. A ready page is left alone.
async function navigate(route, selections = []) {
  const expected = textValue(route);
  const matches = () => {
    const current = routeFromHash();
    return current === expected || (expected === "set-o" && current === "" && routeReady("set-o"));
  };
  const selectionsReady = () =>
    expected !== "set-o" ||
    !Array.isArray(selections) ||
    selections.every((selection) => findSelection(selection && selection.dataType));
  const ready = () => matches() && routeReady(expected) && selectionsReady();
  if (!ready()) {
    const link = Array.from(document.querySelectorAll("#WS-subnav a[lay-href]")).find(
      (element) => element.getAttribute("lay-href") === `play/${expected}`,
    );
    if (link) link.click();
    else location.hash = `/play/${expected}`;
  }
  return Boolean(await waitFor(ready, ROUTE_WAIT_MS, ROUTE_POLL_MS));
}
