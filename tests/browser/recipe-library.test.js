// The recipe section of the strategy editor and the library dialog in
// Chromium: the built-in batch through the host's command (all or nothing),
// recipe files in UTF-8 and GBK, pasting and editing single recipes, and the
// rotation groups.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { useConsoleSuite, openConsole } from "./console-harness.js";
import { recipeText } from "../fixtures/recipe-text.js";
import { RECIPE_BATCH_DIR, encodeGbk } from "../../scripts/make-recipes.js";

const bed = useConsoleSuite();
const fresh = (t) => bed.fresh(t);

// The answer of read_recipe_batch from the thirty GBK files of the repository.
function builtInBatch() {
  const files = Array.from({ length: 30 }, (_, index) => ({
    base64: readFileSync(path.join(RECIPE_BATCH_DIR, `配方${index + 1}.txt`)).toString("base64"),
    number: index + 1,
  }));
  return { files, ok: true, source: RECIPE_BATCH_DIR };
}

const SAMPLE = recipeText({ repeat1: "真", sourceList: "123 456 123", delaySeconds: "5" });

async function openEditor(t, options = {}) {
  const context = await fresh(t);
  const view = await openConsole(context, bed.server, options);
  await view.enter();
  // The strategy editor opens its recipe section for a recipe-rotation strategy.
  await view.page.click("#new-strategy-button");
  await view.page.selectOption("#strategy-type", "recipe-rotation");
  return view;
}

const listed = (page) =>
  page.$$eval("#recipe-list .recipe-entry", (entries) =>
    entries.map((entry) => [entry.querySelector(".recipe-entry-name").textContent, entry.querySelector(".recipe-entry-summary").textContent]),
  );

async function openLibrary(page) {
  await page.click("#recipe-open-library");
  await page.waitForSelector("#recipe-library-dialog[open]");
}

async function closeLibrary(page) {
  await page.click("#recipe-library-dialog .dialog-footer .button");
}

async function paste(page, number, text, name = "") {
  await page.click("#recipe-add-button");
  await page.fill("#recipe-number", String(number));
  await page.fill("#recipe-name", name);
  await page.fill("#recipe-raw", text);
  await page.click("#recipe-apply");
}

test("the built-in batch through the host: thirty GBK recipes replace same numbers and keep others", async (t) => {
  const view = await openEditor(t, { answers: { read_recipe_batch: { value: builtInBatch() } } });
  const { page } = view;
  assert.equal(await page.textContent("#recipe-library-summary"), "还没有配方。请先导入Zarn 30 份，或选择本地配方文件。");
  assert.equal(await page.textContent("#strategy-recipe-status"), "组码轮换至少需要 1 份配方。");

  await openLibrary(page);
  await paste(page, 3, SAMPLE, "手工三");
  await paste(page, 40, SAMPLE);
  await closeLibrary(page);
  await page.click("#recipe-import-builtin");
  await view.waitForToast("已导入Zarn 30 份配方", "success");
  assert.deepEqual(await view.commands("read_recipe_batch"), [{ cmd: "read_recipe_batch", args: {} }]);

  await openLibrary(page);
  const entries = await listed(page);
  assert.equal(entries.length, 31);
  assert.deepEqual(entries.slice(0, 3).map(([name]) => name), ["1号 · Zarn配方1", "2号 · Zarn配方2", "3号 · Zarn配方3"]);
  assert.deepEqual(entries.at(-1), ["40号配方", "清单 2 条 · 延时 5 秒 · 77 段已校验"]);
  assert.match(entries[0][1], /^清单 \d+ 条 · 延时 \d+ 秒 · 77 段已校验$/);
  assert.equal(await page.inputValue("#recipe-number"), "1", "the first recipe is selected");
  assert.match(await page.textContent("#recipe-library-footer"), /^31 份配方；/);
  assert.deepEqual(
    await page.$$eval("#recipe-library-summary .recipe-chip", (chips) => chips.map((chip) => [chip.textContent, chip.title]).slice(0, 2)),
    [["G1 · 1号/2号/3号/4号/5号/6号", "第 1 组：1、2、3、4、5、6"], ["G2 · 7号/8号/9号/10号/11号/12号", "第 2 组：7、8、9、10、11、12"]],
  );
  assert.equal(await page.textContent("#strategy-recipe-status"), "当前 5 组 × 每组 6 份不足以覆盖 31 份配方，请增大组数或每组数量。");
  await view.screenshot("recipe-library");

  // 30 recipes in 5 groups of 6 cover them all; 4 groups do not
  await page.click("#recipe-list .recipe-entry:last-child");
  await page.click("#recipe-delete-button");
  await view.waitForToast("已从本轮编辑器移除 40号配方；保存策略后才正式生效", "info");
  assert.equal(await page.inputValue("#recipe-number"), "30", "the selection moves to the new last entry");
  assert.equal(await page.textContent("#strategy-recipe-status"), "已覆盖 30/30 份配方。每个已结算期换下一份配方，组末尾后进入下一组；筛选结果全量下注。");
  await closeLibrary(page);
  await page.evaluate(() => {
    document.getElementById("toast-stack").replaceChildren();
    document.getElementById("recipe-library-summary").scrollIntoView({ block: "center" });
  });
  await view.screenshot("recipe-section");
  await page.fill("#strategy-recipe-group-count", "4");
  await openLibrary(page);
  assert.equal(await page.textContent("#strategy-recipe-status"), "当前 4 组 × 每组 6 份不足以覆盖 30 份配方，请增大组数或每组数量。");
});

test("the built-in batch is all or nothing; host and preview failures are reported", async (t) => {
  const broken = builtInBatch();
  broken.files[6].base64 = Buffer.from(encodeGbk("真,假")).toString("base64");
  const cases = [
    [{ value: broken }, /^导入Zarn配方失败：Zarn配方7应有 77 段，实际 2 段；/],
    [{ error: "未找到完整的 30 份内置配方，已检查：/opt/zarn/resources/recipes" }, /^导入Zarn配方失败：未找到完整的 30 份内置配方，已检查：\/opt\/zarn\/resources\/recipes$/],
    [{ value: { ok: false, error: "坏了" } }, /^导入Zarn配方失败：坏了$/],
    [{ value: { ok: true } }, /^导入Zarn配方失败：没有读到配方文件$/],
  ];
  const view = await openEditor(t);
  for (const [answer, message] of cases) {
    await view.answer("read_recipe_batch", answer);
    await view.page.evaluate(() => document.getElementById("toast-stack").replaceChildren());
    await view.page.click("#recipe-import-builtin");
    await view.page.waitForSelector("#toast-stack .toast.error");
    const [toast] = await view.toasts();
    assert.match(toast.text, message);
    assert.equal(await view.page.textContent("#recipe-library-summary"), "还没有配方。请先导入Zarn 30 份，或选择本地配方文件。", "nothing merged");
  }
  const preview = await openEditor(t, { host: false });
  await preview.page.click("#recipe-import-builtin");
  await preview.waitForToast("导入Zarn配方失败：浏览器预览不能读取安装包内置配方；请使用 Windows 桌面版或选择配方文件", "error");
});

test("recipe files: UTF-8 and GBK, numbers from their names, failures reported, names shown as text", async (t) => {
  const view = await openEditor(t);
  const { page } = view;
  const file = (name, bytes) => ({ name, mimeType: "text/plain", buffer: Buffer.from(bytes) });
  const hostile = '<img src=x onerror="window.__pwned=1">配方9.txt';
  await page.setInputFiles("#recipe-file-input", [
    file("配方 12.txt", new TextEncoder().encode(SAMPLE)),
    file("配方7.TXT", encodeGbk(SAMPLE)),
    file("a.txt", encodeGbk(SAMPLE)),
    file("坏.txt", encodeGbk("真,假,")),
    file(hostile, new TextEncoder().encode(SAMPLE)),
    file("again 12.txt", encodeGbk(SAMPLE)),
  ]);
  await view.waitForToast("4 份导入成功；2 份失败：坏.txt: 坏应有 77 段，实际 2 段；先检查第 3 段「无标题排合3」附近是否多了或少了英文逗号", "warning");
  assert.equal(await page.inputValue("#recipe-file-input"), "", "the picker is reset");
  await openLibrary(page);
  assert.deepEqual((await listed(page)).map(([name]) => name), ["3号 · a", "7号配方", "9号 · <img src=x onerror=\"window.__pwned=1\">配方9", "12号 · 配方 12"]);
  assert.equal(await page.evaluate(() => document.querySelectorAll("#recipe-library-dialog img").length + (window.__pwned ?? 0)), 0);
  for (const [, summary] of await listed(page)) assert.equal(summary, "清单 2 条 · 延时 5 秒 · 77 段已校验");
});

test("the library dialog: paste, apply, duplicate numbers refused, parse errors shown, reorder", async (t) => {
  const view = await openEditor(t);
  const { page } = view;
  await openLibrary(page);
  assert.equal(await page.textContent("#recipe-status"), "从左侧选择一份配方，或点“新增 / 粘贴配方”。");
  assert.equal(await page.textContent("#recipe-raw-count"), "0 字符");

  await paste(page, 5, SAMPLE, "五号");
  await view.waitForToast("配方5已解析：2 条清单，延时 5 秒", "success");
  assert.equal(await page.textContent("#recipe-raw-count"), `${SAMPLE.length} 字符`);
  await paste(page, 2, SAMPLE);
  assert.deepEqual((await listed(page)).map(([name]) => name), ["2号配方", "5号 · 五号"], "sorted by number");

  // a blank recipe takes the smallest free number; applying it under a taken number is refused
  await page.click("#recipe-add-button");
  assert.equal(await page.inputValue("#recipe-number"), "1");
  assert.equal(await page.evaluate(() => document.activeElement.id), "recipe-raw");
  await page.fill("#recipe-number", "5");
  await page.fill("#recipe-raw", SAMPLE);
  await page.click("#recipe-apply");
  await view.waitForToast("配方5号已经存在，请先修改编号", "error");
  assert.equal(await page.getAttribute("#recipe-status", "data-tone"), "error");
  assert.deepEqual((await listed(page)).map(([name]) => name), ["2号配方", "5号 · 五号", "1号配方"], "nothing changed");
  assert.equal((await listed(page))[2][1], "尚未解析：需要完整 77 段");

  // a parse error names the field
  await page.fill("#recipe-number", "1");
  await page.fill("#recipe-raw", SAMPLE.replace(/^/, "是"));
  await page.click("#recipe-apply");
  await view.waitForToast("配方第 1/77 段「无标题排合1」应为真或假，实际为「是」", "error");
  assert.equal(await page.textContent("#strategy-recipe-status"), "有配方尚未通过 77 段校验，保存前需要先修正。");

  // moving: the selected recipe swaps with its neighbour, nothing at the ends
  await page.click("#recipe-list .recipe-entry:nth-child(2)");
  await page.click("#recipe-move-up");
  await page.click("#recipe-move-up");
  assert.deepEqual((await listed(page)).map(([name]) => name), ["5号 · 五号", "2号配方", "1号配方"]);
  await page.click("#recipe-move-down");
  assert.deepEqual((await listed(page)).map(([name]) => name), ["2号配方", "5号 · 五号", "1号配方"]);
  assert.equal(await page.inputValue("#recipe-name"), "五号");
});
