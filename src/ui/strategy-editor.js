// The strategy editor (dialog `strategy-dialog`): fills the form from a
// strategy, shows the fields of the chosen type with a live preview of the
// next plan, and saves through the controller.
//
// The recipe section of a recipe-rotation strategy is edited by the recipe
// library, which keeps the list being edited (handed over when the dialog
// opens, read back when the form is built). After every refresh of the form
// the editor calls the hook `onStrategyFormRefreshed`. A save from the
// backtest tab selects the first saved strategy there.
import { el, replaceContent, setText } from "./dom.js";
import { beginRecipeEditing, editedRecipes, renderRecipeLibrarySummary } from "./recipe-library.js";
import { defaultCommandTemplate } from "../shared/strategy-commands.js";
import { isObject, listOf, textOf } from "../shared/values.js";
import {
  CHECKBOX_FIELDS,
  CODE_PLACEHOLDERS,
  FORM_FIELDS,
  codesLabel,
  countLine,
  coverageNotes,
  defaultStrategyName,
  directionTexts,
  effectivePlay,
  fieldElementId,
  formStrategy,
  formValuesFor,
  saveRefusal,
  strategiesToSave,
  strategyPreview,
  unionScopeOffered,
  visibleFields,
} from "./strategy-form.js";

function field(ctx, key) {
  return ctx.document.getElementById(fieldElementId(key));
}

function readValues(ctx) {
  const values = {};
  for (const key of FORM_FIELDS) {
    const input = field(ctx, key);
    if (!input) continue;
    values[key] = CHECKBOX_FIELDS.has(key) ? input.checked === true : input.value;
  }
  return values;
}

function fillValues(ctx, values) {
  for (const key of FORM_FIELDS) {
    const input = field(ctx, key);
    if (!input || !(key in values)) continue;
    if (CHECKBOX_FIELDS.has(key)) input.checked = values[key] === true;
    else input.value = textOf(values[key]);
  }
}

function workspace(ctx) {
  return ctx.controller?.state ?? null;
}

// Opens the editor for a strategy, or for a new one without. `fromBacktest`
// marks an editor opened from the backtest tab.
export function openStrategyDialog(ctx, strategy = null, { fromBacktest = false } = {}) {
  const saved = isObject(strategy) ? strategy : null;
  const values = formValuesFor(saved, listOf(workspace(ctx)?.offline?.strategies));
  // `touched`: the user changed a field other than the name or pressed save;
  // until then a preview error (no codes yet) is not shown. `autoName`: the
  // name the editor gave a new strategy, followed while the user keeps it.
  ctx.strategyEditor = { saved, fromBacktest: fromBacktest === true, touched: false, autoName: saved ? null : textOf(values.name) };
  beginRecipeEditing(ctx, values.recipes);
  setText(ctx.ui.strategyDialogTitle, saved ? "编辑策略" : "新建策略");
  // The scope select must offer a stored "union" before it can show it.
  const union = ctx.document.querySelector('#strategy-monitor-scope option[value="union"]');
  if (union) union.disabled = false;
  fillValues(ctx, values);
  refreshStrategyForm(ctx);
  // What the untouched form makes: a save tells the changed members by it.
  ctx.strategyEditor.baseline = saved ? formStrategy(readValues(ctx), { saved, recipes: values.recipes }) : null;
  const dialog = ctx.ui.strategyDialog;
  if (dialog && !dialog.open) dialog.showModal();
  field(ctx, "name")?.focus();
}

function showFields(ctx, shown) {
  for (const [key, visible] of Object.entries(shown)) {
    const node = key === "recipes"
      ? ctx.ui.strategyRecipeConfig
      : ctx.ui.strategyForm?.querySelector(`[data-field="${fieldElementId(key).slice("strategy-".length)}"]`);
    if (node) node.hidden = !visible;
  }
}

function refreshScope(ctx, values) {
  const offered = unionScopeOffered(values);
  const union = ctx.document.querySelector('#strategy-monitor-scope option[value="union"]');
  if (union) union.disabled = !offered;
  if (!offered && values.monitorScope === "union") {
    field(ctx, "monitorScope").value = "single";
    values.monitorScope = "single";
  }
}

function refreshPlay(ctx, values) {
  const play = field(ctx, "play");
  if (!play) return;
  const forced = values.type === "recipe-rotation";
  if (forced) play.value = "three";
  play.disabled = forced;
  values.play = play.value;
}

function refreshTexts(ctx, values) {
  const play = effectivePlay(values);
  for (const key of ["codes", "crossCodesA", "crossCodesB"]) {
    const input = field(ctx, key);
    if (input) input.placeholder = CODE_PLACEHOLDERS[play];
  }
  const texts = directionTexts(values.type);
  for (const option of field(ctx, "monitorDirection")?.options ?? []) option.textContent = texts[option.value] ?? option.textContent;
  setText(ctx.ui.strategyCodesLabel, codesLabel(values));
}

function followDefaultName(ctx, values) {
  const editor = ctx.strategyEditor;
  if (!editor || editor.autoName === null || values.name !== editor.autoName) return;
  const name = defaultStrategyName(values);
  field(ctx, "name").value = name;
  values.name = name;
  editor.autoName = name;
}

function renderPreview(ctx, strategy) {
  const state = workspace(ctx);
  const offline = state?.offline ?? {};
  const history = listOf(offline.drawHistory);
  const preview = strategyPreview(strategy, {
    latestDraw: isObject(offline.page?.latestDraw) ? offline.page.latestDraw : history[0] ?? null,
    drawHistory: history,
    settings: offline.settings ?? {},
  });
  const block = ctx.ui.strategyPreview;
  if (!block) return;
  if (preview.error && ctx.strategyEditor?.touched !== true) {
    replaceContent(block);
    return;
  }
  if (preview.error) {
    replaceContent(block, el("p", { class: "preview-error", text: preview.error }));
    return;
  }
  replaceContent(block,
    el("p", { class: "preview-line", text: preview.text }),
    preview.lines.map((line) => el("p", { class: "preview-note", text: line })),
    preview.commands.length > 0 ? el("pre", { class: "preview-commands" }, el("code", { text: preview.commands.join("\n") })) : null);
}

// Shows the fields, counts, notes and preview of the form as it stands.
// `changed` is the id of the field the user just changed, if any.
export function refreshStrategyForm(ctx, changed = "") {
  const values = readValues(ctx);
  refreshPlay(ctx, values);
  if (changed === "strategy-type" || changed === "strategy-play") {
    const template = defaultCommandTemplate(values.type, effectivePlay(values));
    field(ctx, "template").value = template;
    values.template = template;
    followDefaultName(ctx, values);
  }
  if (changed === "strategy-monitor-mode") {
    const direction = values.monitorMode === "streak" ? "reverse" : "positive";
    field(ctx, "monitorDirection").value = direction;
    values.monitorDirection = direction;
  }
  refreshScope(ctx, values);
  showFields(ctx, visibleFields(values));
  refreshTexts(ctx, values);

  const editor = ctx.strategyEditor ?? { saved: null };
  const strategy = formStrategy(values, { saved: editor.saved, recipes: editedRecipes(ctx) });
  const line = countLine(strategy, listOf(strategy.recipes).length);
  setText(ctx.ui.strategyCodesCount, line);
  setText(ctx.ui.strategyCountLine, line);
  const groupCount = (key) => `${(values.type === "alternate-set" ? strategy[`alternateCodes${key}`] : strategy[`crossCodes${key}`]).length} 个有效号码`;
  setText(ctx.ui.strategyCrossCodesACount, groupCount("A"));
  setText(ctx.ui.strategyCrossCodesBCount, groupCount("B"));
  const notes = coverageNotes(strategy);
  setText(ctx.ui.strategyRandomCountNote, notes.randomCount);
  setText(ctx.ui.strategyRandomCodeCountNote, notes.randomCodeCount);
  renderPreview(ctx, strategy);
  renderRecipeLibrarySummary(ctx);
  ctx.notify("onStrategyFormRefreshed");
}

export const actions = {
  "edit-strategy-form"(ctx, element, event) {
    const changed = textOf(event?.target?.id);
    if (ctx.strategyEditor) {
      if (changed === "strategy-name") ctx.strategyEditor.autoName = null;
      else ctx.strategyEditor.touched = true;
    }
    refreshStrategyForm(ctx, changed);
  },

  async "save-strategy"(ctx) {
    const editor = ctx.strategyEditor ?? { saved: null, fromBacktest: false };
    if (ctx.strategyEditor && !ctx.strategyEditor.touched) {
      ctx.strategyEditor.touched = true;
      refreshStrategyForm(ctx);
    }
    try {
      const strategy = formStrategy(readValues(ctx), { saved: editor.saved, recipes: editedRecipes(ctx) });
      const refusal = saveRefusal(strategy);
      if (refusal) throw new Error(refusal);
      const current = listOf(workspace(ctx)?.offline?.strategies);
      const { strategies, replaceIds } = strategiesToSave(strategy, { saved: editor.saved, baseline: editor.baseline, current });
      if (strategies.length > 0) await ctx.controller.saveStrategies(strategies, replaceIds);
      else if (replaceIds.length > 0) await ctx.controller.deleteStrategies(replaceIds);
      ctx.ui.strategyDialog?.close();
      if (editor.fromBacktest && ctx.backtest) ctx.backtest.selectedStrategyId = textOf(strategies[0]?.id ?? strategy.id);
      ctx.render(true);
      ctx.toast(editor.fromBacktest ? "策略已保存，并已在回测列表中选中" : "策略已保存", "success");
    } catch (error) {
      ctx.showControllerError(error);
    }
  },
};
