// The recipe section of the strategy editor and its library dialog: the
// built-in batch of thirty recipes from the host, recipe files chosen by the
// user (UTF-8 or GBK), single recipes pasted and edited, their order and how
// they fall into rotation groups.
//
// The list being edited lives here until the strategy is saved. The strategy
// editor calls, from this module:
// - beginRecipeEditing(ctx, strategy.recipes) when it opens;
// - editedRecipes(ctx) when it builds the strategy to save, after
//   recipeListRefusal(ctx) (a text when the list may not be saved);
// - renderRecipeLibrarySummary(ctx) when the group fields change.
import { buildRecipeGroups, parseRecipeText, RECIPE_FIELD_COUNT } from "../shared/recipe.js";
import { base64Bytes, decodeRecipeFile } from "../shared/text-decoding.js";
import { copyJson, errorText, isObject, listOf, textOf } from "../shared/values.js";
import { el, replaceContent, setText } from "./dom.js";
import { hasNativeHost, invokeCommand } from "./host-bridge.js";

// A recipe is one line of 77 short fields: a larger file is no recipe.
const MAX_RECIPE_FILE_BYTES = 1 << 20;
const MAX_RECIPE_NUMBER = 99999;

function editing(ctx) {
  ctx.recipeEditing ??= { recipes: [], selected: -1 };
  return ctx.recipeEditing;
}

export function beginRecipeEditing(ctx, recipes) {
  ctx.recipeEditing = { recipes: copyJson(listOf(recipes).filter(isObject)), selected: -1 };
  renderRecipeLibrarySummary(ctx);
}

export function editedRecipes(ctx) {
  return copyJson(editing(ctx).recipes);
}

export function recipeListRefusal(ctx) {
  return editing(ctx).recipes.length === 0 ? "组码轮换至少需要导入或粘贴 1 份配方" : "";
}

const isValidRecipe = (recipe) => listOf(recipe?.fields).length === RECIPE_FIELD_COUNT;

export function recipeDisplayName(recipe) {
  const number = textOf(recipe?.number);
  const name = textOf(recipe?.name).trim();
  return name && name !== `配方${number}` ? `${number}号 · ${name}` : `${number || "?"}号配方`;
}

export function recipeParseSummary(recipe) {
  if (!isValidRecipe(recipe)) return "尚未解析：需要完整 77 段";
  const warnings = listOf(recipe.warnings).length;
  return `清单 ${textOf(recipe.sourceCount)} 条 · 延时 ${textOf(recipe.delaySeconds)} 秒 · 77 段已校验${warnings ? ` · ${warnings} 项未量准字段已保留` : ""}`;
}

function groupField(input, fallback) {
  const value = Math.floor(Number(input?.value));
  return Number.isFinite(value) && value >= 1 ? Math.min(30, value) : fallback;
}

export function renderRecipeLibrarySummary(ctx) {
  const block = ctx.ui.recipeLibrarySummary;
  const status = ctx.ui.strategyRecipeStatus;
  const recipes = editing(ctx).recipes;
  if (recipes.length === 0) {
    if (block) replaceContent(block, el("p", { class: "recipe-summary-line", text: "还没有配方。请先导入Zarn 30 份，或选择本地配方文件。" }));
    setText(status, "组码轮换至少需要 1 份配方。");
    return;
  }
  const size = groupField(ctx.ui.strategyRecipeGroupSize, 6);
  const count = groupField(ctx.ui.strategyRecipeGroupCount, 5);
  const valid = recipes.filter(isValidRecipe);
  const groups = buildRecipeGroups(valid.map((recipe) => recipe.number), size, count);
  const chips = groups.length
    ? groups.map((group, index) =>
        el("span", {
          class: "recipe-chip",
          text: `G${index + 1} · ${group.map((number) => `${number}号`).join("/")}`,
          title: `第 ${index + 1} 组：${group.join("、")}`,
        }),
      )
    : [el("span", { class: "recipe-chip muted", text: "等待配方" })];
  if (block) {
    replaceContent(
      block,
      el("p", { class: "recipe-summary-line" }, el("strong", { text: `${valid.length} 份配方 · ${groups.length} 组` }), el("span", { class: "muted small", text: "按配方编号/列表顺序分组，可在配方库中上移、下移" })),
      el("div", { class: "recipe-chips" }, chips),
    );
  }
  const covered = new Set(groups.flat()).size;
  let text;
  if (valid.length < recipes.length) text = "有配方尚未通过 77 段校验，保存前需要先修正。";
  else if (size * count < valid.length) text = `当前 ${count} 组 × 每组 ${size} 份不足以覆盖 ${valid.length} 份配方，请增大组数或每组数量。`;
  else text = `已覆盖 ${covered}/${valid.length} 份配方。每个已结算期换下一份配方，组末尾后进入下一组；筛选结果全量下注。`;
  setText(status, text);
}

function setStatus(ctx, text, tone = "") {
  const line = ctx.ui.recipeStatus;
  setText(line, text);
  if (line) line.dataset.tone = tone;
}

export function renderRecipeLibrary(ctx) {
  const state = editing(ctx);
  const { recipes, selected } = state;
  const ui = ctx.ui;
  if (ui.recipeList) {
    const entries = recipes.map((recipe, index) =>
      el(
        "button",
        { type: "button", class: `recipe-entry${index === selected ? " selected" : ""}`, dataset: { action: "select-recipe", index: String(index) }, attrs: { "aria-pressed": String(index === selected) } },
        el("span", { class: "recipe-entry-name", text: recipeDisplayName(recipe) }),
        el("span", { class: `recipe-entry-summary${isValidRecipe(recipe) ? "" : " warning"}`, text: recipeParseSummary(recipe) }),
      ),
    );
    replaceContent(ui.recipeList, entries.length ? entries : el("p", { class: "muted small", text: "还没有配方" }));
  }
  const recipe = recipes[selected] ?? null;
  if (recipe) {
    setFieldValue(ui.recipeNumber, textOf(recipe.number));
    setFieldValue(ui.recipeName, textOf(recipe.name));
    setFieldValue(ui.recipeRaw, textOf(recipe.raw));
    setStatus(ctx, recipeParseSummary(recipe), isValidRecipe(recipe) ? "valid" : "warning");
  } else {
    setFieldValue(ui.recipeNumber, "");
    setFieldValue(ui.recipeName, "");
    setFieldValue(ui.recipeRaw, "");
    setStatus(ctx, "从左侧选择一份配方，或点“新增 / 粘贴配方”。");
  }
  setText(ui.recipeRawCount, `${textOf(ui.recipeRaw?.value).length} 字符`);
  setText(ui.recipeLibraryFooter, `${recipes.length} 份配方；只有“解析并应用到配方库”成功后才会带回策略。`);
  renderRecipeLibrarySummary(ctx);
}

function setFieldValue(input, value) {
  if (input) input.value = value;
}

function refresh(ctx) {
  if (ctx.ui.recipeLibraryDialog?.open) renderRecipeLibrary(ctx);
  else renderRecipeLibrarySummary(ctx);
}

// Imported recipes replace those with the same number and join the others;
// the list is sorted by number and its first recipe selected.
export function mergeParsedRecipes(current, parsed) {
  const byNumber = new Map(listOf(current).map((recipe) => [Number(recipe.number), recipe]));
  for (const recipe of parsed) byNumber.set(Number(recipe.number), recipe);
  return [...byNumber.values()].sort((a, b) => Number(a.number) - Number(b.number));
}

function merge(ctx, parsed) {
  const state = editing(ctx);
  state.recipes = mergeParsedRecipes(state.recipes, parsed);
  state.selected = state.recipes.length ? 0 : -1;
  refresh(ctx);
}

export async function importDefaultRecipeBatch(ctx) {
  try {
    if (!hasNativeHost()) throw new Error("浏览器预览不能读取安装包内置配方；请使用 Windows 桌面版或选择配方文件");
    const batch = await invokeCommand("read_recipe_batch", {});
    if (batch?.ok !== true || !Array.isArray(batch.files)) throw new Error(textOf(batch?.error) || "没有读到配方文件");
    const decoder = new TextDecoder("gbk");
    // every file parses, or nothing is merged
    const parsed = batch.files.map((file) =>
      parseRecipeText(decoder.decode(base64Bytes(file?.base64)), { number: file?.number, name: `Zarn配方${textOf(file?.number)}` }),
    );
    merge(ctx, parsed);
    ctx.toast(`已导入Zarn ${parsed.length} 份配方`, "success");
  } catch (error) {
    ctx.toast(`导入Zarn配方失败：${errorText(error, "未知错误")}`, "error");
  }
}

// The digits after "配方" in the file name, else its first digits, else its
// place in the selection.
export function recipeFileNumber(fileName, position) {
  const name = textOf(fileName);
  const digits = /配方\s*(\d+)/.exec(name)?.[1] ?? /\d+/.exec(name)?.[0];
  return digits ? Number(digits) : position;
}

async function readRecipeFile(file) {
  if (file.size > MAX_RECIPE_FILE_BYTES) throw new Error("文件过大，不是配方文件");
  return decodeRecipeFile(new Uint8Array(await file.arrayBuffer()));
}

export async function importRecipeFiles(ctx, files) {
  const parsed = [];
  const failures = [];
  const fromFile = new Map();
  for (const [index, file] of [...files].entries()) {
    try {
      const number = recipeFileNumber(file.name, index + 1);
      if (fromFile.has(number)) throw new Error(`配方${number}号已由 ${fromFile.get(number)} 导入`);
      const text = await readRecipeFile(file);
      parsed.push(parseRecipeText(text, { number, name: file.name.replace(/\.txt$/i, "") }));
      fromFile.set(number, file.name);
    } catch (error) {
      failures.push(`${file.name}: ${errorText(error, "读取失败")}`);
    }
  }
  if (parsed.length) merge(ctx, parsed);
  if (failures.length) ctx.toast(`${parsed.length} 份导入成功；${failures.length} 份失败：${failures[0]}`, "warning");
  else ctx.toast(`已导入 ${parsed.length} 份配方`, "success");
}

function smallestFreeNumber(recipes) {
  const used = new Set(recipes.map((recipe) => Number(recipe.number)));
  let number = 1;
  while (used.has(number)) number += 1;
  return number;
}

function blankRecipe(number) {
  return { number, name: `配方${number}`, raw: "", fields: [], sourceCodes: [], sourceCount: 0, delaySeconds: 0, warnings: [] };
}

function moveSelected(ctx, step) {
  const state = editing(ctx);
  const from = state.selected;
  const to = from + step;
  if (from < 0 || to < 0 || to >= state.recipes.length) return;
  [state.recipes[from], state.recipes[to]] = [state.recipes[to], state.recipes[from]];
  state.selected = to;
  renderRecipeLibrary(ctx);
}

function refuse(ctx, message) {
  setStatus(ctx, message, "error");
  ctx.toast(message, "error");
}

export function applyRecipeEditor(ctx) {
  const state = editing(ctx);
  const ui = ctx.ui;
  const typed = Math.floor(Number(textOf(ui.recipeNumber?.value).trim() || Number.NaN));
  const fallback = state.selected >= 0 ? state.selected + 1 : state.recipes.length + 1;
  const number = Math.min(MAX_RECIPE_NUMBER, Number.isFinite(typed) ? Math.max(1, typed) : fallback);
  const taken = state.recipes.some((recipe, index) => index !== state.selected && Number(recipe.number) === number);
  if (taken) return refuse(ctx, `配方${number}号已经存在，请先修改编号`);
  let recipe;
  try {
    recipe = parseRecipeText(textOf(ui.recipeRaw?.value), { number, name: textOf(ui.recipeName?.value).trim() || `配方${number}` });
  } catch (error) {
    return refuse(ctx, errorText(error, "配方解析失败"));
  }
  if (state.selected >= 0) state.recipes[state.selected] = recipe;
  else state.recipes.push(recipe);
  state.recipes.sort((a, b) => Number(a.number) - Number(b.number));
  state.selected = state.recipes.findIndex((entry) => Number(entry.number) === number);
  renderRecipeLibrary(ctx);
  ctx.toast(`配方${number}已解析：${recipe.sourceCount} 条清单，延时 ${recipe.delaySeconds} 秒`, "success");
}

export function render(ctx) {
  renderRecipeLibrarySummary(ctx);
}

export const actions = {
  "import-builtin-recipes"(ctx) {
    return importDefaultRecipeBatch(ctx);
  },

  "choose-recipe-files"(ctx) {
    ctx.ui.recipeFileInput?.click();
  },

  async "import-recipe-files"(ctx, input) {
    const files = [...(input.files ?? [])];
    try {
      if (files.length) await importRecipeFiles(ctx, files);
    } finally {
      input.value = "";
    }
  },

  "open-recipe-library"(ctx) {
    const state = editing(ctx);
    if (state.selected < 0 && state.recipes.length) state.selected = 0;
    renderRecipeLibrary(ctx);
    const dialog = ctx.ui.recipeLibraryDialog;
    if (dialog && !dialog.open) dialog.showModal();
  },

  "select-recipe"(ctx, button) {
    const index = Number(button.dataset.index);
    const state = editing(ctx);
    if (!Number.isInteger(index) || index < 0 || index >= state.recipes.length) return;
    state.selected = index;
    renderRecipeLibrary(ctx);
  },

  "add-recipe"(ctx) {
    const state = editing(ctx);
    state.recipes.push(blankRecipe(smallestFreeNumber(state.recipes)));
    state.selected = state.recipes.length - 1;
    renderRecipeLibrary(ctx);
    ctx.ui.recipeRaw?.focus();
  },

  "delete-recipe"(ctx) {
    const state = editing(ctx);
    if (state.selected < 0 || state.selected >= state.recipes.length) return;
    const [removed] = state.recipes.splice(state.selected, 1);
    state.selected = state.recipes.length ? Math.min(state.selected, state.recipes.length - 1) : -1;
    renderRecipeLibrary(ctx);
    ctx.toast(`已从本轮编辑器移除 ${textOf(removed.number)}号配方；保存策略后才正式生效`, "info");
  },

  "move-recipe-up"(ctx) {
    moveSelected(ctx, -1);
  },

  "move-recipe-down"(ctx) {
    moveSelected(ctx, 1);
  },

  "edit-recipe-raw"(ctx) {
    setText(ctx.ui.recipeRawCount, `${textOf(ctx.ui.recipeRaw?.value).length} 字符`);
  },

  "apply-recipe"(ctx) {
    applyRecipeEditor(ctx);
  },
};
