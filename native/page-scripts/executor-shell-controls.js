// ==== 6. Shell controls =====================================================
// A section of the page executor (executor.js), composed after executor-confirmation-layer.js.

const AMOUNT_BOX = "#WS-input-amount,[name='CM']";
const FORM_CONTROLS = "button, [role=button], input[type=button], input[type=submit]";
// The betting form's own submit texts, whole: "投注记录" or "下注明细" are
// navigation, not submission.
const SUBMIT_TEXTS = ["提交", "投注", "下注", "确认下注", "确认投注", "确定"];
const SEND_ENTER = /^发送\s*[(（]?\s*ent/i;
const PAIR_TYPE_IDS = ["6", "7", "10"];
const PAIR_TABLE_SIZE = 100;
const PAIR_SWITCH_WAIT_MS = 12000;
const ACTIVE_CONTROLS = "input.ws-active[data-type], .ws-sel-row.ws-active[data-type]";
const RESET_SETTLE_MS = 120;
const IMPORT_CLEAR_WAIT_MS = 2500;
const IMPORT_CLEAR_POLL_MS = 100;
const IMPORT_CLEAR_SAMPLES = 3;

// Writes a value so that the page's own scripts notice it: the prototype's
// setter (a framework may override the element's own), then input, change
// and key-up, each on its own.
function setValue(element, value) {
  if (!element) return;
  const prototype = element.tagName === "TEXTAREA" ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  const descriptor = Object.getOwnPropertyDescriptor(prototype, "value");
  if (descriptor && descriptor.set) descriptor.set.call(element, value);
  else element.value = value;
  const events = [
    () => new Event("input", { bubbles: true }),
    () => new Event("change", { bubbles: true }),
    () => new KeyboardEvent("keyup", { bubbles: true, key: "0" }),
  ];
  for (const event of events) {
    try {
      element.dispatchEvent(event());
    } catch (dispatchError) {
      // A detached control: the other events still go out.
    }
  }
}

function amountInput() {
  const boxes = Array.from(document.querySelectorAll(AMOUNT_BOX));
  return boxes.find(visible) || boxes[0] || null;
}

function isSubmitText(text) {
  return SUBMIT_TEXTS.includes(text.replace(/\s+/g, "")) || SEND_ENTER.test(text);
}

// The betting form's own submit control: the shell's submit button, else the
// submit control of the form that holds the amount box. Null when neither is there.
function submitButton() {
  const own = firstVisible(".ws-submit");
  if (own) return own;
  const box = amountInput();
  const form = box && box.form;
  if (!form) return null;
  const controls = Array.from(form.querySelectorAll(FORM_CONTROLS)).filter(
    (control) => visible(control) && isSubmitText(controlText(control)),
  );
  return controls.find((control) => control.type === "submit") || controls[0] || null;
}

function twoPositionInputs(typeId) {
  const prefix = `${typeId}:`;
  return numberControls().filter((control) => textValue(control.getAttribute("data-type")).startsWith(prefix));
}

// Shows the two-digit table of the execution's pair before any code is chosen.
async function ensureTwoPositionType(execution) {
  if (!execution || execution.route !== "set-t") return;
  const selections = Array.isArray(execution.selections) ? execution.selections : [];
  const given = execution.typeId != null && execution.typeId !== "" ? execution.typeId : "";
  const typeId = textValue(given !== "" ? given : textValue(selections[0] && selections[0].dataType).split(":")[0]);
  if (!PAIR_TYPE_IDS.includes(typeId)) throw new Error("二定位置类型无效");
  const ready = () => {
    const tab = document.querySelector("#WS-typeList a.ws-active");
    return Boolean(tab && tab.getAttribute("data-type") === typeId && twoPositionInputs(typeId).length >= PAIR_TABLE_SIZE);
  };
  if (ready()) return;
  const tab = Array.from(document.querySelectorAll("#WS-typeList a[data-type]")).find(
    (element) => element.getAttribute("data-type") === typeId,
  );
  if (!tab) throw new Error(`页面未找到二定位置 ${typeId} 的切换按钮`);
  tab.click();
  if (!(await waitFor(ready, PAIR_SWITCH_WAIT_MS, ROUTE_POLL_MS))) throw new Error(`二定位置 ${typeId} 号码表未加载完成`);
}

function importSelectionCells() {
  return Array.from(document.querySelectorAll("#WS-list td[data-type]")).filter(
    (cell) => visible(cell) || visible(cell.closest("tr")),
  );
}

function isActive(control) {
  return control.classList.contains("ws-active");
}

// Chooses one number control the way a user does: the stake in the amount
// box first (the shell takes a new selection's stake from it), then a click
// on its cell, else on the control itself.
function activateSelection(input, route, amount) {
  if (!input || isDisabledControl(input)) return false;
  setValue(amountInput(), amount);
  if (input.matches(".ws-sel-row")) {
    input.click();
    return isActive(input);
  }
  const cell = input.closest(route === "set-o" ? ".ws-tdcursor,.ws-playbox" : ".ws-input-p,.ws-playbox");
  if (!cell) return false;
  cell.click();
  if (!isActive(input)) input.click();
  if (!isActive(input)) return false;
  if ("value" in input && input.value === "") setValue(input, amount);
  return true;
}

function activeSelectionControls() {
  return Array.from(document.querySelectorAll(ACTIVE_CONTROLS)).filter((control) => !isDisabledControl(control));
}

// The page's active selections are exactly the plan's: nothing missing,
// nothing extra, no control counted twice.
function hasExactActiveSelections(selections) {
  const planned = (Array.isArray(selections) ? selections : []).map((selection) => normalizeDataType(selection && selection.dataType)).sort();
  const shown = activeSelectionControls().map((control) => normalizeDataType(control.getAttribute("data-type"))).sort();
  return planned.length === shown.length && planned.every((type, index) => type === shown[index]);
}

// Clears the shell before and after a submission. The shell's own
// submission flag (stuck at 1 after a failed request, which makes its submit
// button do nothing) is cleared, but never while an order request is still
// out. False only for the import route when preview rows remain.
async function resetPage(route = routeFromHash()) {
  if ("submitLoading" in window && !orderRequestInFlight()) window.submitLoading = 0;
  const reset = firstVisible(".ws-reset");
  if (reset) reset.click();
  for (const control of document.querySelectorAll("input.ws-active, .ws-sel-row.ws-active")) {
    control.classList.remove("ws-active");
    if ("value" in control) control.value = "";
    const marked = control.closest(".bgcolor-yellow");
    if (marked) marked.classList.remove("bgcolor-yellow");
  }
  if (route !== "import") {
    await wait(RESET_SETTLE_MS);
    return true;
  }
  const deadline = Date.now() + IMPORT_CLEAR_WAIT_MS;
  let emptySamples = 0;
  while (Date.now() < deadline) {
    emptySamples = importSelectionCells().length === 0 ? emptySamples + 1 : 0;
    if (emptySamples >= IMPORT_CLEAR_SAMPLES) return true;
    await wait(IMPORT_CLEAR_POLL_MS);
  }
  return importSelectionCells().length === 0;
}
