// The number filter panel: generating candidates from its rules (checked by
// the hosted service outside the console), applying them as the strategy,
// invalidating them when a rule changes, and sending them to the console
// when the page is its embedded filter.

import { buildBacktestStrategy } from "../shared/backtest-strategy-catalog.js";
import { generateSelectorCandidates, projectSelectorCandidates } from "../shared/backtest-selector.js";
import { formatPoints } from "../shared/math.js";
import { filterResultMessage, postFilterResult } from "./filter-message.js";
import { buildSelector, filterOutput, resetFilterForm } from "./filter-form.js";
import { errorMessage, pageFields, setStatus, showToast } from "./page.js";
import { filterModeLabel } from "./plan-summary.js";
import { dropStrategy, setStrategy } from "./state.js";

function panelOf(page) {
  return page.ui.sourcePanelFilter;
}

function showPreviewResult(page, shown) {
  page.filterResultShown = shown;
  page.ui.filterResult.hidden = !shown;
}

// Back on the filter source: its candidates show when it holds some.
export function previewFollowsSource(page) {
  if (page.source === "filter") showPreviewResult(page, page.slots.filter.previewCodes.length > 0);
}

export function clearPreview(page) {
  page.slots.filter.previewCodes = [];
  page.ui.filterPreviewCount.textContent = "0";
  page.ui.filterPreviewCodes.value = "";
  showPreviewResult(page, false);
}

export function alignFilterPair(page) {
  page.ui.filterPairField.hidden = page.ui.filterPlay.value !== "two";
}

// A rule changed: candidates generated before no longer hold.
export function invalidatePreview(page, text = "筛选条件已修改，请重新生成候选号码。") {
  const filter = page.slots.filter;
  const fromFilter = filter.strategy?.inputSource === "filter";
  if (!filter.previewCodes.length && !page.filterResultShown && !fromFilter) return;
  clearPreview(page);
  setStatus(page.ui.filterStatus, text);
  if (fromFilter) dropStrategy(page, "filter");
}

function applyCodes(page, codes, output) {
  const strategy = buildBacktestStrategy("custom-set", {
    ...pageFields(page),
    name: "号码筛选候选",
    play: output.play,
    pair: output.pair,
    codes,
  });
  return setStrategy(page, { ...strategy, inputSource: "filter" });
}

// The service computes the same candidates; a different count means the
// page and the service disagree, and no codes are used.
async function hostedPreview(page, selector, output, sourceCodes, local) {
  const answer = await page.client("preview", { method: "POST", body: { selector, output } });
  const codeLength = output.play === "two" ? 2 : 3;
  const codes = Array.isArray(answer.codes) ? answer.codes.map((code) => String(code)) : [];
  if (codes.some((code) => !new RegExp(`^[0-9]{${codeLength}}$`).test(code))) throw new Error("服务器返回的候选号码无效，请重新生成。");
  if (codes.length !== local.length || Number(answer.sourceCandidateCount) !== sourceCodes.length) {
    throw new Error(`浏览器与服务器候选数不一致：${sourceCodes.length} / ${String(answer.sourceCandidateCount ?? "-")}`);
  }
  const count = Number(answer.candidateCount);
  return { codes, count: Number.isFinite(count) ? count : codes.length };
}

export async function generatePreview(page) {
  const button = page.ui.filterGenerate;
  setStatus(page.ui.filterStatus, "正在生成候选号码");
  button.disabled = true;
  try {
    const selector = buildSelector(panelOf(page));
    const output = filterOutput(panelOf(page));
    const sourceCodes = generateSelectorCandidates(selector);
    const local = projectSelectorCandidates(sourceCodes, output);
    const { codes, count } = page.embed
      ? { codes: local, count: local.length }
      : await hostedPreview(page, selector, output, sourceCodes, local);
    page.ui.filterPreviewCount.textContent = formatPoints(count, 0);
    page.ui.filterPreviewCodes.value = codes.join(" ");
    showPreviewResult(page, true);
    page.slots.filter.previewCodes = codes;
    applyCodes(page, codes, output);
    setStatus(page.ui.filterStatus, `已生成 ${formatPoints(count, 0)} 注 ${filterModeLabel(output.play, output.pair)}号码，并自动作为本次号码。`, "success");
    if (page.embed) postFilterResult(page.win, filterResultMessage(codes, output));
  } catch (error) {
    clearPreview(page);
    setStatus(page.ui.filterStatus, errorMessage(error), "error");
  } finally {
    button.disabled = false;
    // The outcome stays in view, also inside the console's small frame.
    (page.filterResultShown ? page.ui.filterResult : page.ui.filterStatus).scrollIntoView?.({ block: "nearest" });
  }
}

export function reapplyPreview(page) {
  const codes = page.slots.filter.previewCodes;
  if (!codes.length) {
    setStatus(page.ui.filterStatus, "请先生成候选号码", "error");
    return;
  }
  try {
    applyCodes(page, codes, filterOutput(panelOf(page)));
    setStatus(page.ui.filterStatus, "候选号码已重新应用到本次回测", "success");
  } catch (error) {
    setStatus(page.ui.filterStatus, errorMessage(error), "error");
  }
}

export function resetFilter(page) {
  invalidatePreview(page, "筛选规则已重置，请重新生成候选号码。");
  resetFilterForm(panelOf(page));
  alignFilterPair(page);
  clearPreview(page);
  setStatus(page.ui.filterStatus, "筛选规则已重置");
}

// "上奖": the latest draw's digits into the permutation field.
export function fillLatestDraw(page) {
  const draw = page.overview?.latestDraw;
  const digits = Array.isArray(draw?.digits) ? draw.digits.map((digit) => String(digit)) : [];
  if (digits.length !== 3 || digits.some((digit) => !/^[0-9]$/.test(digit))) {
    showToast(page, "最新开奖尚未读取，请稍后刷新", "error");
    return;
  }
  page.ui.permutationInput.value = digits.join("");
  invalidatePreview(page);
  setStatus(page.ui.filterStatus, `已填入 ${String(draw.issue ?? "")} 期号码 ${digits.join("")}`);
}
