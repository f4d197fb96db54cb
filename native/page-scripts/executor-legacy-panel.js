// ==== 11. Legacy panel path =================================================
// A section of the page executor (executor.js), composed after executor-submission-results.js.

// The multi-module panels of pages 2, 4 and 5: modules switched by the child
// menu, number cells that turn yellow, two-digit category tabs, and a text
// import through the panel's own upload and preview. The round is read from
// the panel only, the balance before the click from #curr.
const LEGACY_MODULES = {
  lotOne: {
    amount: "input[name='lotMoy']",
    cells: "#showData td[name], #showData .num-left, #showData td.tdcursor",
    marked: "#showData .bgcolor-yellow",
    submit: "#betBtn, button[lay-filter='submitPro']",
  },
  lotTwo: {
    amount: "input[name='lotM']",
    cells: "#etby td[name], #etby .num-left",
    marked: "#etby .bgcolor-yellow",
    submit: "#betBtn, #content button, button[lay-filter='submitPro']",
  },
  txtImport: { amount: "input[name='lotMey']", submit: "#betBtn, #lm #submit" },
};
const LEGACY_MODULE_WAIT_MS = 12000;
const LEGACY_PREVIEW_PER_CODE_MS = 30;
const LEGACY_PREVIEW_MIN_MS = 12000;
const LEGACY_PREVIEW_MAX_MS = 25000;
const LEGACY_RETRY_PAUSE_MS = 300;
const LEGACY_TAB_ACTIVE = "text-7a023c";
const LEGACY_MARK = "bgcolor-yellow";
const LEGACY_LABELS = [
  ["page-4", ["zarn-four.example", "zarn-four-panel.example"], "4号页面"],
  ["page-5", ["zarn-five.example"], "5号页面"],
  ["page-2", ["zarn-two.example"], "2号页面"],
];

function legacyPageDisplayLabel() {
  const profile = textValue(payloadValue("profileId")).toLowerCase();
  const host = location.hostname.toLowerCase();
  const found = LEGACY_LABELS.find(
    ([id, hosts]) => profile === id || hosts.some((known) => host === known || host.endsWith(`.${known}`)),
  );
  return found ? found[2] : "传统页面";
}

function legacyRouteReady(route) {
  const module = LEGACY_MODULES[route];
  if (!module) return false;
  if (route === "txtImport") return Boolean(document.querySelector("#fup")) && visible(document.querySelector("#fileUp"));
  return Boolean(firstVisible(module.amount) && firstVisible(module.cells));
}

async function navigateLegacyPage4(route) {
  const link = Array.from(document.querySelectorAll("#childMenu li[data-modula] a")).find(
    (element) => element.closest("li").getAttribute("data-modula") === route,
  );
  if (!link) return false;
  if (!legacyRouteReady(route)) link.click();
  return Boolean(await waitFor(() => legacyRouteReady(route), LEGACY_MODULE_WAIT_MS, ROUTE_POLL_MS));
}

function activeLegacyTab() {
  return (
    Array.from(document.querySelectorAll(".ul-list [data]")).find(
      (tab) =>
        tab.classList.contains(LEGACY_TAB_ACTIVE) ||
        tab.getAttribute("aria-selected") === "true" ||
        Boolean(tab.closest("li") && tab.closest("li").classList.contains("active")),
    ) || null
  );
}

async function ensureLegacyTwoCategory(execution) {
  if (execution.route !== "lotTwo" || !execution.category) return true;
  const category = textValue(execution.category);
  const tab = Array.from(document.querySelectorAll(".ul-list [data]")).find((element) => element.getAttribute("data") === category);
  if (!tab) return false;
  const active = activeLegacyTab();
  if (!active || active.getAttribute("data") !== category) tab.click();
  const ready = () => {
    const now = activeLegacyTab();
    return Boolean(now && now.getAttribute("data") === category && document.querySelector("#etby td[name], #etby td .num-left"));
  };
  return Boolean(await waitFor(ready, LEGACY_MODULE_WAIT_MS, ROUTE_POLL_MS));
}

function legacyAmountInput(route) {
  const module = LEGACY_MODULES[route];
  if (!module) return null;
  const boxes = Array.from(document.querySelectorAll(module.amount));
  return boxes.find(visible) || boxes[0] || null;
}

function legacySubmitButton(route) {
  const module = LEGACY_MODULES[route];
  if (!module) return null;
  const candidates = Array.from(document.querySelectorAll(module.submit)).filter(visible);
  if (route === "lotTwo") {
    const labelled = candidates.find((control) => /下注|提交|投注/.test(controlText(control)));
    if (labelled) return labelled;
  }
  if (candidates.length > 0) return candidates[0];
  return (
    Array.from(document.querySelectorAll("button[type=submit], input[type=submit], button")).find(
      (control) => visible(control) && isSubmitText(controlText(control)),
    ) || null
  );
}

function legacyPattern(value) {
  return normalizeDataType(value).replace(/口/g, "X");
}

// The label of a panel cell: its .num-left, else the digits (or X) it begins with.
function legacyCellLabel(cell) {
  const label = cell.querySelector(".num-left");
  if (label) return legacyPattern(label.textContent);
  const head = textValue(cell.textContent).trim().slice(0, 3);
  return /^[0-9X口]{1,3}$/i.test(head) ? legacyPattern(head) : "";
}

function legacySelectionElement(selection) {
  if (selection.legacySelector) {
    try {
      const found = Array.from(document.querySelectorAll(selection.legacySelector)).find(visible);
      if (found) return found;
    } catch (selectorError) {
      // A selector the page cannot parse is passed over.
    }
  }
  const pattern = legacyPattern(textValue(selection.dataType).split(":").pop());
  const table = /#etby/.test(textValue(selection.legacySelector)) ? "#etby" : "#showData";
  if (pattern.length > 1) {
    const cell = Array.from(document.querySelectorAll(`${table} td`)).find(
      (element) =>
        visible(element) &&
        (legacyPattern(element.getAttribute("name")) === pattern ||
          legacyPattern(firstPresent(element.getAttribute("data-type"), element.getAttribute("data-pattern"))) === pattern ||
          legacyCellLabel(element) === pattern ||
          legacyPattern(element.textContent).startsWith(pattern)),
    );
    if (cell) return cell;
  }
  const position = Number(selection.position);
  const digit = textValue(selection.code).trim();
  if ([0, 1, 2].includes(position) && /^\d$/.test(digit)) {
    for (const row of document.querySelectorAll("#showData tr")) {
      const cells = Array.from(row.querySelectorAll("td"));
      const cell = cells[cells.length === 3 ? position : position + 1];
      const label = cell && cell.querySelector(".num-left");
      if (label && textValue(label.textContent).trim() === digit && visible(cell)) return cell;
    }
  }
  return null;
}

function clearLegacySelections(route) {
  for (const marked of document.querySelectorAll(`.${LEGACY_MARK}`)) marked.classList.remove(LEGACY_MARK);
  const module = LEGACY_MODULES[route];
  if (module) for (const box of document.querySelectorAll(module.amount)) setValue(box, "");
  if (route !== "txtImport") return;
  const upload = document.querySelector("#fup");
  if (upload) upload.value = "";
  const panel = document.querySelector("#lm");
  if (!panel) return;
  const rows = panel.querySelector("#showTex tbody");
  if (rows) rows.replaceChildren();
  panel.style.display = "none";
}

// The codes a text-import preview lists, in order.
function legacyPreviewCodes() {
  const panel = document.querySelector("#lm");
  if (!panel) return [];
  return Array.from(panel.querySelectorAll("#showTex td:not([name='amount'])"))
    .filter((cell) => textValue(cell.textContent).trim() !== "" && !cell.querySelector("input"))
    .map((cell) => textValue(cell.textContent).trim());
}

function sameCodes(shown, planned) {
  const sort = (codes) => codes.map((code) => textValue(code).trim()).sort();
  const left = sort(shown);
  const right = sort(planned);
  return left.length === right.length && left.every((code, index) => code === right[index]);
}

function importCodes(selections) {
  return selections.map((selection) => textValue(selection.code).trim().padStart(3, "0"));
}

function importText(selections, separator, fallbackAmount) {
  return (
    selections
      .map((selection) => {
        const amount = optionalFinite(selection.amount);
        return `${textValue(selection.code).trim().padStart(3, "0")}=${amount === null ? fallbackAmount : amount}`;
      })
      .join(separator) + TXT_IMPORT_LINE_BREAK
  );
}

// Places the import text as the only file of an upload control.
function placeImportFile(upload, text) {
  const files = new DataTransfer();
  files.items.add(new File([text], "zarn-auto.txt", { type: "text/plain" }));
  upload.files = files.files;
  upload.dispatchEvent(new Event("change", { bubbles: true }));
}

function legacyStake(selections) {
  const amount = finite(selections[0] && selections[0].amount);
  return amount > 0 ? amount : 0.1;
}

async function runLegacyPage4(execution, ordersBefore) {
  const label = legacyPageDisplayLabel();
  const route = textValue(execution.route);
  const selections = payloadSelections();
  const planned = selections.length;
  const targetIssue = textValue(payloadValue("targetIssue") || execution.targetIssue);
  const failed = (reason, extra = {}, phase = "") => ({
    ok: false,
    sentCount: 0,
    reason,
    ...extra,
    diagnostics: executionDiagnostics(execution, selections, phase || "unknown"),
  });
  const gateFailed = (gate, phase = "") => ({
    ...failed(gate.reason, { roundStatus: gate.period || null }, phase),
    ...(gate.diagnostics ? { diagnostics: { ...executionDiagnostics(execution, selections, "round"), ...gate.diagnostics } } : {}),
  });
  if (planned === 0) return failed("提交选择为空", { failureScope: "strategy", phase: "validate" }, "validate");

  const key = submissionKey();
  const cost = expectedCostOf(selections);
  if (submittedPlanKeys().includes(key)) return duplicatePlanResult(key, cost, execution, selections);

  closeStaleLayers();
  const firstGate = await verifyOpen(targetIssue, true);
  if (!firstGate.ok) return gateFailed(firstGate, "round");
  if (!(await navigateLegacyPage4(route))) return failed(`页面模块 ${route} 未加载完成`, {}, "route");
  if (!(await ensureLegacyTwoCategory(execution))) return failed(`${label}二定位置 ${textValue(execution.category)} 未加载完成`, {}, "route");
  clearLegacySelections(route);
  const chosen = [];

  if (route === "txtImport") {
    const upload = document.querySelector(textValue(execution.uploadSelector) || "#fup") || null;
    const uploadButton = document.querySelector("#fileUp");
    if (!upload || !uploadButton) return failed(`${label} TXT 导入控件未加载`, {}, "input");
    const fallback = finite(selections[0].amount);
    const codes = importCodes(selections);
    const previewLimit = Math.min(LEGACY_PREVIEW_MAX_MS, Math.max(LEGACY_PREVIEW_MIN_MS, LEGACY_PREVIEW_PER_CODE_MS * planned));
    const uploadAndWait = async (separator) => {
      placeImportFile(upload, importText(selections, separator, fallback));
      uploadButton.click();
      await waitFor(() => legacyPreviewCodes().length >= planned, previewLimit, ROUTE_POLL_MS);
      return legacyPreviewCodes();
    };
    let shown;
    try {
      shown = await uploadAndWait(" ");
      if (shown.length < planned) {
        clearLegacySelections("txtImport");
        await wait(LEGACY_RETRY_PAUSE_MS);
        shown = await uploadAndWait("\n");
      }
    } catch (error) {
      return failed(`${label} TXT 导入失败：${errorText(error)}`, {}, "input");
    }
    if (shown.length < planned) {
      return failed(`${label} TXT 号码预览未完成（计划 ${planned} 注，站点只解析出 ${shown.length} 注），已取消提交`, {}, "selection");
    }
    // A preview with more codes, or other ones, than the batch is never sent.
    if (shown.length > planned || !sameCodes(shown, codes)) {
      clearLegacySelections("txtImport");
      const reason =
        shown.length > planned
          ? `${label} TXT 预览数量异常：计划 ${planned} 码，页面 ${shown.length} 码，已阻止提交`
          : `${label}TXT 预览号码与计划不一致，已阻止提交`;
      return failed(reason, {}, "selection");
    }
    setValue(legacyAmountInput(route), legacyStake(selections));
  } else {
    const box = legacyAmountInput(route);
    if (!box) return failed(`${label} ${route} 金额输入框未加载`, {}, "input");
    for (const selection of selections) {
      const cell = legacySelectionElement(selection);
      if (!cell) return failed(`${label}未找到选号 ${textValue(selection.code)}`, {}, "selection");
      cell.click();
      chosen.push(cell);
    }
    setValue(box, legacyStake(selections));
  }
  const chosenAt = Date.now();
  // The panel must show exactly the batch, now and again right before the
  // click: the page (or the user) may change it while the batch waits.
  const notExact = () => {
    if (route === "txtImport") return sameCodes(legacyPreviewCodes(), importCodes(selections)) ? "" : `${label}TXT 预览号码与计划不一致，已阻止提交`;
    const marked = Array.from(document.querySelectorAll(LEGACY_MODULES[route].marked));
    const exact = marked.length === planned && chosen.every((cell) => marked.includes(cell));
    return exact ? "" : `${label}实际选号 ${marked.length} 与计划 ${planned} 不一致`;
  };
  if (route !== "txtImport" && notExact()) return failed(notExact(), {}, "selection");

  const submitWindow = await waitForRecipeSubmitWindow(targetIssue, payloadValue("recipeSubmitDelaySeconds"));
  if (!submitWindow.ok) return gateFailed(submitWindow);
  // The page's own order after the choice, and what the order lists hold,
  // are known before the round is read a last time.
  await settleAfterChoice(chosenAt);
  await noteOrdersBeforeClick(targetIssue);
  const latestGate = await verifyOpen(targetIssue, true);
  if (!latestGate.ok) return gateFailed(latestGate);
  const button = legacySubmitButton(route);
  if (!button) return failed(`${label}未找到下注按钮`, {}, "submit");
  const changed = notExact();
  if (changed) {
    clearLegacySelections(route);
    return failed(changed, {}, "selection");
  }
  const stopped = lastCheckBeforeClick(key, execution, selections, ordersBefore);
  if (stopped) return stopped;

  const previewBefore = route === "txtImport" ? txtImportPreviewState() : null;
  const mark = { ...markBeforeClick(), balance: optionalFinite(elementText("#curr")) };
  return clickAndSettle(button, mark, {
    key,
    cost,
    execution,
    selections,
    importPreviewBefore: previewBefore,
    texts: { unconfirmed: `等待${label}服务器回执超时，未确认是否受理`, refused: `${label}服务器拒绝了本次下注`, legacy: true },
    accepted(outcome, diagnostics) {
      const reported = finite(outcome.receipt.groups);
      const { accepted, shortfall } = acceptedPart(planned, reported !== 0 ? reported : planned);
      const receiptCost = finite(outcome.receipt.deducted);
      const deducted = receiptCost > 0 ? receiptCost : shortfall ? roundCents((cost * accepted) / planned) : cost;
      // The balance the evidence saw after the order; the page's figure only
      // when the evidence has none (it may still show the balance before it).
      const receiptBalance = optionalFinite(outcome.receipt.balance);
      const balance = receiptBalance !== null && receiptBalance > 0 ? receiptBalance : shownBalance();
      const evidence = textValue(outcome.evidence) || "legacy-order-response";
      const receipt = planReceipt({ ...outcome.receipt, evidence, groups: accepted, deducted, balance }, execution, selections, {
        ...(shortfall ? { shortfall } : {}),
      });
      if (!shortfall) delete receipt.shortfall;
      const message = shortfall
        ? `${outcome.message || "服务器已受理"}（服务器受理 ${accepted}/${planned} 注，被拒 ${shortfall.rejected} 注）`
        : outcome.message;
      return acceptedResult(receipt, { sentCount: accepted, responseMessage: message, evidence, diagnostics });
    },
  });
}
