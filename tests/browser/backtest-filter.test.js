// The backtest page's number filter: embedded in the console's frame (the
// message to the parent, its origin and shape), the rule form itself, and
// the page's other code sources with their session storage.
import { test } from "node:test";
import assert from "node:assert/strict";
import { generateSelectorCandidates, projectSelectorCandidates } from "../../src/shared/backtest-selector.js";
import { startStaticServer } from "./static-server.js";
import { PAGE_PATH, openPage, screenshot, signedInPage, text, until, useBacktestPage } from "./backtest-page-harness.js";

const harness = useBacktestPage();

// A console-like parent: the filter in a frame, every message it receives kept.
const parentPage = (frameAddress) => `<!doctype html><meta charset="utf-8"><title>console</title>
<body style="margin:0;background:#f3f5f4;padding:24px 170px">
<iframe id="frame" src="${frameAddress}" style="display:block;width:1100px;height:640px;border:1px solid #d9dfdc;background:#fff"></iframe>
<script>
window.received = [];
addEventListener("message", (event) => {
  received.push({ origin: event.origin, fromFrame: event.source === document.getElementById("frame").contentWindow, data: event.data });
});
</script></body>`;

const EMBED = `${PAGE_PATH}?embed=filter`;

async function framedFilter(page, address) {
  await page.goto(address);
  const frame = page.frameLocator("#frame");
  await frame.locator("#workbench:not([hidden])").waitFor();
  return frame;
}

const received = (page) => page.evaluate(() => window.received);

test("in the console's frame the filter sends each generated list to its parent, addressed to its own origin", async (t) => {
  const { page, service } = await harness.start(t, { routes: { "/console.html": { body: parentPage(EMBED) } } });
  const frame = await framedFilter(page, `${service.origin}/console.html`);

  assert.equal(await frame.locator("#filter-status").textContent(), "筛选规则与软件内回测共用；生成后会立即把候选号码送回软件。");
  for (const hidden of [".workbench-header", ".heading", ".source-modes", "#plan-card", "#results-card", "#sign-in-screen"]) {
    assert.equal(await frame.locator(hidden).isHidden(), true, hidden);
  }
  await screenshot(page, "backtest-page-embedded-start");

  await frame.locator("#filter-play").selectOption("two");
  await frame.locator("#filter-pair").selectOption("back");
  await frame.locator("#filter-generate").click();
  await frame.locator("#filter-status", { hasText: "已生成 100 注 二定·十个号码，并自动作为本次号码。" }).waitFor();
  const codes = Array.from({ length: 100 }, (_, index) => String(index).padStart(2, "0"));
  assert.deepEqual(await until(() => received(page), (list) => list.length === 1, "one message"), [
    { origin: service.origin, fromFrame: true, data: { type: "zarn:backtest-filter-result", candidateCount: 100, codes, play: "two", pair: "back" } },
  ]);

  // Rules of many families: the codes sent are the filter's own for the same rules.
  await frame.locator("#filter-play").selectOption("three");
  const fields = {
    "#position-exclude-0": "09",
    "#position-take-2": "13579",
    "#sum-group-1-tails": "5",
    "#range-min": "5",
    "#range-max": "22",
    "#line-1": "*2*",
    "#line-2": "3**",
    "#exclude-codes": "325 1*1",
    "#logarithm-pairs": "16",
  };
  for (const [selector, value] of Object.entries(fields)) await frame.locator(selector).fill(value);
  for (const box of ["#sum-group-1-position-0", "#sum-group-1-position-1", "[data-mode-for=sum-group-mode][value=exclude]", "[data-mode-for=logarithm-mode][value=exclude]", "[data-mode-for=double-triple-mode][value=exclude]", "[data-mode-for=big-mode][value=take]", "#size-position-1"]) {
    await frame.locator(box).check();
  }
  await frame.locator("#filter-generate").click();
  await frame.locator("#filter-status", { hasText: "已生成" }).waitFor();
  const input = {
    positions: [{ exclude: "09" }, {}, { take: "13579" }],
    sumGroups: [{ mode: "exclude", positions: ["百", "十"], tails: "5" }],
    valueRange: { min: "5", max: "22" },
    lines: ["*2*", "3**"],
    exclude: "325 1*1",
    logarithm: { mode: "exclude", pairs: "16" },
    double: { pair: "", triple: "exclude" },
    bigSmall: { big: "take", small: "", bigPositions: ["十"], smallPositions: [] },
  };
  const expected = projectSelectorCandidates(generateSelectorCandidates(input), { play: "three" });
  const messages = await until(() => received(page), (list) => list.length === 2, "a second message");
  assert.deepEqual(messages[1].data.codes, expected);
  assert.equal(messages[1].data.candidateCount, expected.length);
  assert.ok(expected.length > 0 && expected.length < 100);
  await screenshot(page, "backtest-page-embedded-filter");

  // Errors post nothing and keep the console's codes.
  await frame.locator("#position-exclude-1").fill("0123456789");
  await frame.locator("#filter-generate").click();
  await frame.locator("#filter-status", { hasText: "请填写至少一个有效号码" }).waitFor();
  await frame.locator("#position-exclude-1").fill("");
  await frame.locator("#range-min").fill("30");
  await frame.locator("#filter-generate").click();
  await frame.locator("#filter-status", { hasText: "值范围起始和值必须是 0-27 的整数和值" }).waitFor();
  assert.equal(await frame.locator("#filter-status").getAttribute("data-tone"), "error");
  assert.equal(await frame.locator("#filter-result").isHidden(), true);
  assert.equal((await received(page)).length, 2);
  assert.equal(service.log.length, 0);
});

test("a parent of another origin never receives the codes", async (t) => {
  const { page, service } = await harness.start(t);
  const { server, origin } = await startStaticServer({ "/console.html": { body: parentPage(`${service.origin}${EMBED}`) } });
  t.after(() => server.close());
  const frame = await framedFilter(page, `${origin}/console.html`);
  await frame.locator("#filter-generate").click();
  await frame.locator("#filter-status", { hasText: "已生成 1,000 注 三定号码" }).waitFor();
  await page.waitForTimeout(300);
  assert.deepEqual(await received(page), []);
});

test("the rule form: 除/取 boxes, position digits, invalidation, re-apply, reset and 上奖 without a service", async (t) => {
  const { page, service } = await harness.start(t);
  await openPage(page, service, "?embed=filter");
  await page.fill("#position-take-0", "9 3 3a1");
  assert.equal(await page.inputValue("#position-take-0"), "139");

  const select = () => page.inputValue("#two-sum-mode");
  const boxes = () => page.$$eval("[data-mode-for=two-sum-mode]", (list) => list.map((box) => `${box.value}:${box.checked}`));
  await page.check("[data-mode-for=two-sum-mode][value=take]");
  assert.equal(await select(), "take");
  await page.check("[data-mode-for=two-sum-mode][value=exclude]");
  assert.deepEqual([await select(), await boxes()], ["exclude", ["exclude:true", "take:false"]]);
  await page.uncheck("[data-mode-for=two-sum-mode][value=exclude]");
  assert.deepEqual([await select(), await boxes()], ["", ["exclude:false", "take:false"]]);

  await page.click("#filter-generate");
  await page.locator("#filter-status", { hasText: "已生成 300 注 三定号码" }).waitFor();
  assert.equal(await text(page, "#filter-preview-count"), "300");
  assert.match(await page.inputValue("#filter-preview-codes"), /^100 101 102 103 /);
  await page.click("[data-action=reapply-preview]");
  assert.equal(await text(page, "#filter-status"), "候选号码已重新应用到本次回测");

  await page.fill("#two-sum-tails", "4");
  assert.equal(await page.locator("#filter-result").isHidden(), true);
  assert.equal(await text(page, "#filter-status"), "筛选条件已修改，请重新生成候选号码。");
  await page.locator("[data-action=reapply-preview]").dispatchEvent("click");
  assert.equal(await text(page, "#filter-status"), "请先生成候选号码");

  await page.click("[data-action=fill-latest-draw]");
  await page.locator("#toast", { hasText: "最新开奖尚未读取，请稍后刷新" }).waitFor();
  assert.equal(await page.getAttribute("#toast", "data-tone"), "error");

  await page.check("#wildcard-1");
  await page.selectOption("#filter-play", "two");
  await page.click("[data-action=reset-filter]");
  assert.equal(await text(page, "#filter-status"), "筛选规则已重置");
  assert.deepEqual(
    [await page.inputValue("#position-take-0"), await page.inputValue("#two-sum-tails"), await page.isChecked("#wildcard-1"), await page.inputValue("#filter-play")],
    ["", "", false, "three"],
  );
  assert.equal(await page.isChecked("[data-mode-for=sum-group-mode][value=take]"), true);
  assert.equal(await page.locator("#filter-pair-field").isHidden(), true);
});

test("the page alone: manual, text and template sources keep their own strategies, across a reload too", async (t) => {
  const { page, service } = await signedInPage(harness, t);
  await page.click("[data-action=fill-latest-draw]");
  const latest = service.log.length && (await page.inputValue("#permutation-input"));
  assert.match(latest, /^[0-9]{3}$/);
  assert.equal(await text(page, "#filter-status"), `已填入 3500000 期号码 ${latest}`);
  await page.fill("#permutation-input", "");
  await page.fill("#position-exclude-0", "0");
  await page.click("#filter-generate");
  await page.locator("#filter-status", { hasText: "已生成 900 注" }).waitFor();
  await screenshot(page, "backtest-page-filter-result");

  await page.click("input[name=source-mode][value=manual]");
  assert.equal(await text(page, "#strategy-summary"), "尚未配置");
  await page.selectOption("#manual-play", "one");
  assert.equal(await page.locator("#manual-position-field").isVisible(), true);
  await page.check("#manual-monitor-enabled");
  assert.equal(await page.locator("#manual-monitor-options").isVisible(), true);
  await page.fill("#manual-codes", "1 2 2 35");
  await page.click("[data-action=use-manual]");
  assert.equal(await text(page, "#manual-status"), "已使用 4 个号码");
  assert.equal(await text(page, "#strategy-summary"), "手工号码组 · 一定 · 4 码 · 遗漏10期");

  await page.click("input[name=source-mode][value=text]");
  await page.fill("#text-input", "123");
  await page.click("[data-action=parse-text]");
  assert.equal(await text(page, "#text-status"), "没有找到可用策略");
  const gbk = Buffer.from([0xba, 0xc5, 0xc2, 0xeb, 0x20, 0x30, 0x30, 0x31, 0x20, 0x30, 0x30, 0x32, 0x20, 0x30, 0x33, 0x30, 0x34]); // "号码 001 002 0304"
  await page.setInputFiles("#text-import-file", { name: "号码.txt", mimeType: "text/plain", buffer: gbk });
  await page.locator("#text-status", { hasText: "已识别并应用：TXT 号码 · 三定 · 2 码" }).waitFor();
  assert.equal(await page.inputValue("#text-input"), "号码 001 002 0304");
  await page.locator("#toast", { hasText: "已读取 号码.txt" }).waitFor();

  await page.click("input[name=source-mode][value=strategy]");
  await page.check("input[name=strategy-type][value=recipe-rotation]");
  assert.deepEqual(
    await page.$$eval("[data-template-group]", (nodes) => [...new Set(nodes.filter((node) => !node.hidden).map((node) => node.dataset.templateGroup))]),
    ["recipes"],
  );
  await page.check("input[name=strategy-type][value=trend-monitor]");
  assert.deepEqual([await page.isChecked("#template-monitor-enabled"), await page.isDisabled("#template-monitor-enabled")], [true, true]);
  await page.fill("#template-codes", "123 456");
  await page.click("[data-action=use-template]");
  assert.equal(await text(page, "#template-status"), "策略已应用到本次回测");
  assert.equal(await text(page, "#strategy-summary"), "遗漏/连开监控 · 10 期触发");
  await page.evaluate(() => window.scrollTo(0, 0));
  await screenshot(page, "backtest-page-template");

  await page.click("input[name=source-mode][value=filter]");
  assert.equal(await text(page, "#strategy-summary"), "号码筛选候选 · 三定 · 900 码");
  assert.equal(await page.locator("#filter-result").isVisible(), true);

  // "导入配置" reads a file into the text source.
  await page.click("input[name=source-mode][value=strategy]");
  const exported = JSON.stringify({ strategies: [{ type: "custom-set", enabled: false, codes: ["111"] }, { type: "custom-set", play: "two", codes: ["12", "34", "56"] }] });
  await page.setInputFiles("#template-import-file", { name: "配置.json", mimeType: "application/json", buffer: Buffer.from(exported) });
  await page.locator("#text-status", { hasText: "已识别并应用：TXT 号码 · 二定 · 3 码" }).waitFor();
  assert.equal(await page.isChecked("input[name=source-mode][value=text]"), true);
  await page.click("input[name=source-mode][value=strategy]");
  assert.equal(await text(page, "#strategy-summary"), "遗漏/连开监控 · 10 期触发");
  await page.click("input[name=source-mode][value=filter]");

  await page.reload();
  await page.locator("#workbench").waitFor();
  await page.locator("#filter-status", { hasText: "已恢复上次生成的号码；调整筛选条件后需重新生成。" }).waitFor();
  assert.equal(await text(page, "#filter-preview-count"), "900");
  await page.click("input[name=source-mode][value=manual]");
  assert.equal(await text(page, "#strategy-summary"), "手工号码组 · 一定 · 4 码 · 遗漏10期");
  assert.deepEqual([await page.inputValue("#manual-play"), await page.inputValue("#manual-codes"), await page.isChecked("#manual-monitor-enabled")], ["one", "1 2 3 5", true]);
  await page.click("input[name=source-mode][value=strategy]");
  assert.equal(await text(page, "#strategy-summary"), "遗漏/连开监控 · 10 期触发");
});

test("the tutorial opens at its top, its contents scroll to a section, and it closes from its button or the backdrop", async (t) => {
  const { page } = await signedInPage(harness, t);
  await page.click(".heading [data-action=open-tutorial]");
  const dialog = page.locator("#tutorial-dialog");
  assert.equal(await dialog.evaluate((node) => node.open), true);
  assert.equal(await page.evaluate(() => document.getElementById("tutorial-content").scrollTop), 0);
  await page.click(".tutorial-toc a[href='#tutorial-faq']");
  await until(() => page.evaluate(() => document.getElementById("tutorial-content").scrollTop), (top) => top > 100, "the content scrolled");
  assert.equal(await page.locator("#tutorial-results img").evaluate((image) => image.complete && image.naturalWidth > 0), true);
  await screenshot(page, "backtest-page-tutorial");
  await page.click("[data-close-dialog=tutorial-dialog]");
  assert.equal(await dialog.evaluate((node) => node.open), false);

  await page.click(".heading [data-action=open-tutorial]");
  assert.equal(await page.evaluate(() => document.getElementById("tutorial-content").scrollTop), 0);
  await page.mouse.click(10, 10);
  assert.equal(await dialog.evaluate((node) => node.open), false);
});
