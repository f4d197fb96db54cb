// The selector picker in a page, driven as the user does it: pointer moves,
// clicks and keys come from the browser's input (trusted events); the page's
// own scripted clicks must pass through untouched. The pick is then read by
// the snapshot script exactly once.
import test, { after, before } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { launchBrowser, takeSnapshot } from "./snapshot-harness.js";

const PICKER = readFileSync(new URL("../../native/page-scripts/selector-picker.js", import.meta.url), "utf8").trim();
const BANNER = "#__zarn_selector_picker__";

let browser;
let page;

before(async () => {
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1000, height: 700 } });
});

after(async () => {
  await browser?.close();
});

// The page records every click that reaches its own listeners.
const PAGE = `
<div id="orders"><table>
  <tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr><tr><td>e</td><td>f</td></tr>
</table></div>
<input id="odd:id" value="x">
<input name='lot"M' value="y">
<button data-testid="send now">发送</button>
<section><div class="card main extra"><p><span><b><i class="x.y">deep</i></b></span></p></div></section>
<ul><li>1</li><li class="two">2</li></ul>
<a id="link" href="#moved">link</a>
<label><input type="checkbox" id="box"></label>
<div id="styled" style="outline: 1px dashed red">styled</div>
<script>
  window.seen = [];
  document.addEventListener("click", (event) => window.seen.push(event.target.id || event.target.tagName));
</script>`;

async function freshPage() {
  await page.goto("about:blank");  // a new window object: no pick or picker left from before
  await page.setContent(PAGE);
  await page.mouse.move(0, 0);
}

const startPicker = (role) => page.evaluate(`(${PICKER})(${JSON.stringify(role)})`);
const pick = () => page.evaluate("window.__zarnSelectorPick ?? null");

test("a click on an element gives its selector, and the page never sees that click", async () => {
  const cases = [
    { click: "#orders tr:nth-child(3) td:nth-child(2)", selector: "#orders > table > tbody > tr:nth-of-type(3) > td:nth-of-type(2)" },
    { click: "[id='odd:id']", selector: "#odd\\:id" },
    { click: "input[value=y]", selector: 'input[name="lot\\"M"]' },
    { click: "button", selector: '[data-testid="send\\ now"]' },
    { click: "i", selector: "div.card.main > p > span > b > i.x\\.y" },
    { click: "li.two", selector: "html > body > ul > li.two:nth-of-type(2)" },
    { click: "#link", selector: "#link" },
    { click: "#box", selector: "#box" },
  ];
  for (const c of cases) {
    await freshPage();
    assert.deepEqual(await startPicker(" input "), { ok: true, role: "input" });
    await page.click(c.click);
    const picked = await pick();
    assert.equal(picked?.selector, c.selector, c.click);
    assert.equal(picked.role, "input");
    assert.ok(!Number.isNaN(Date.parse(picked.pickedAt)));
    const same = await page.evaluate(([s, t]) => document.querySelector(s) === document.querySelector(t), [picked.selector, c.click]);
    assert.ok(same, `${picked.selector} finds the clicked element`);
    const after = await page.evaluate(() => ({
      seen: window.seen,
      hash: location.hash,
      checked: document.getElementById("box").checked,
      banner: Boolean(document.getElementById("__zarn_selector_picker__")),
    }));
    assert.deepEqual(after, { seen: [], hash: "", checked: false, banner: false }, c.click);
  }
});

test("the banner names the role, and the picker refuses an empty role", async () => {
  await freshPage();
  assert.deepEqual(await startPicker("  "), { ok: false, reason: "缺少校准字段" });
  assert.equal(await page.$(BANNER), null);
  for (const [role, label] of [["result", "开奖结果"], ["messages", "消息记录"], ["input", "下注输入框"], ["send", "发送按钮"], ["other", "other"]]) {
    await startPicker(role);
    const banner = await page.evaluate(() => {
      const element = document.getElementById("__zarn_selector_picker__");
      const style = getComputedStyle(element);
      return {
        text: element.textContent,
        parent: element.parentElement === document.documentElement,
        count: document.querySelectorAll("#__zarn_selector_picker__").length,
        position: style.position,
        zIndex: style.zIndex,
      };
    });
    assert.deepEqual(banner, {
      text: `页面校准：请点击${label}；按 Esc 取消`,
      parent: true,
      count: 1,
      position: "fixed",
      zIndex: "2147483647",
    });
  }
  await page.click(BANNER);
  assert.equal(await pick(), null, "a click on the banner is no pick");
});

test("scripted clicks pass through untouched; only the user's click is a pick", async () => {
  await freshPage();
  await startPicker("send");
  await page.evaluate(() => {
    document.getElementById("link").click();
    document.getElementById("box").dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
  });
  assert.deepEqual(await page.evaluate(() => ({ seen: window.seen, hash: location.hash })), { seen: ["link", "box"], hash: "#moved" });
  assert.equal(await pick(), null);
  assert.ok(await page.$(BANNER), "the picker is still waiting");
  await page.click("li.two");
  assert.equal((await pick()).selector, "html > body > ul > li.two:nth-of-type(2)");
});

test("a new picker replaces the earlier one with its listeners", async () => {
  await freshPage();
  await startPicker("input");
  await startPicker("send");
  assert.equal(await page.evaluate(() => document.querySelectorAll("#__zarn_selector_picker__").length), 1);
  await page.click("#link");
  const picked = await pick();
  assert.deepEqual([picked.role, picked.selector], ["send", "#link"]);
  await page.evaluate(() => { window.__zarnSelectorPick = null; });
  await page.click("#box");
  assert.equal(await pick(), null, "no picker is left listening");
  assert.deepEqual(await page.evaluate(() => window.seen), ["box"]);
});

test("Escape ends the picker without a pick", async () => {
  await freshPage();
  await startPicker("result");
  await page.keyboard.press("Escape");
  assert.equal(await page.$(BANNER), null);
  await page.click("#box");
  assert.equal(await pick(), null);
  assert.deepEqual(await page.evaluate(() => window.seen), ["box"]);
  assert.equal((await takeSnapshot(page)).selectorPick, null);
});

test("the pointer outlines the element under it and gives the old outline back", async () => {
  await freshPage();
  await startPicker("messages");
  const outline = (selector) => page.evaluate((s) => document.querySelector(s).style.outline, selector);
  await page.hover("#styled");
  assert.equal(await outline("#styled"), "rgb(234, 179, 8) solid 2px");
  await page.hover("#link");
  assert.equal(await outline("#styled"), "red dashed 1px");
  assert.equal(await outline("#link"), "rgb(234, 179, 8) solid 2px");
  await page.click("#link");
  assert.equal(await outline("#link"), "rgb(234, 179, 8) solid 2px", "the picked element keeps its outline");
});

test("the next snapshot carries the pick once", async () => {
  await freshPage();
  await startPicker("input");
  await page.click("input[value=y]");
  const first = await takeSnapshot(page);
  assert.equal(first.selectorPick.selector, 'input[name="lot\\"M"]');
  assert.equal(first.selectorPick.role, "input");
  assert.equal((await takeSnapshot(page)).selectorPick, null);
});
