// The backtest page as a client of the hosted backtest service: sign-in,
// submitting runs (one per click, one request id for the same inputs),
// polling to a result, what stops a poll, per-source polls, and what the
// service sends shown only as text.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { DEMO_ACCOUNT, openPage, screenshot, signIn, signedInPage, text, until, useBacktestPage } from "./backtest-page-harness.js";

const harness = useBacktestPage();

async function generate(page, excludeHundreds = "") {
  await page.fill("#position-exclude-0", excludeHundreds);
  await page.click("#filter-generate");
  await page.locator("#filter-status", { hasText: "已生成" }).waitFor();
}

const runStatus = (page) => text(page, "#run-status");
// Every text the run status line shows, however briefly.
async function recordRunStatuses(page) {
  await page.evaluate(() => {
    window.__runStatuses = [];
    const line = document.getElementById("run-status");
    new MutationObserver(() => window.__runStatuses.push(line.textContent)).observe(line, { childList: true, characterData: true, subtree: true });
  });
  return () => page.evaluate(() => window.__runStatuses);
}
const waitForRunStatus = (page, wanted) => page.locator("#run-status", { hasText: wanted }).waitFor();

test("sign-in: the service's refusals in the form, the consent box, then the workbench with the history and the range", async (t) => {
  const { page, service } = await harness.start(t);
  await openPage(page, service);
  assert.equal(await page.locator("#workbench").isHidden(), true);
  await screenshot(page, "backtest-page-sign-in");

  await page.fill("#login-phone", DEMO_ACCOUNT.phone);
  await page.fill("#login-password", "wrong-password");
  await page.click("#login-form button[type=submit]");
  await page.locator("#login-error", { hasText: "手机号或密码错误" }).waitFor();

  await page.click("#sign-in-tab-register");
  assert.equal(await page.locator("#register-form").isVisible(), true);
  assert.equal(await page.getAttribute("#sign-in-tab-register", "aria-selected"), "true");
  await page.fill("#register-phone", "13900000001");
  await page.fill("#register-password", "secret-123");
  await page.click("#register-form button[type=submit]");
  assert.equal(await text(page, "#register-error"), "请先确认使用边界");
  assert.equal(service.log.some((entry) => entry.route === "auth/register"), false);
  await page.check("#register-consent");
  await page.click("#register-form button[type=submit]");
  await page.locator("#workbench").waitFor();

  assert.equal(await text(page, "#account-phone"), "13900000001");
  await page.locator("#history-count", { hasText: "1,200 期" }).waitFor();
  assert.equal(await text(page, "#history-range"), "3498801 至 3500000");
  assert.deepEqual(
    [await page.inputValue("#backtest-start-issue"), await page.inputValue("#backtest-end-issue"), await text(page, "#backtest-range-note")],
    ["3498801", "3500000", "1,200 个期号，包含起止两期"],
  );
  await page.selectOption("#sample-size", "1000");
  assert.equal(await page.inputValue("#backtest-start-issue"), "3499001");
  assert.equal(await text(page, "#run-state"), "尚无结果");
  assert.ok(service.log.filter((entry) => entry.method === "POST").every((entry) => entry.csrf === "1"));

  // A reload keeps the session; signing out returns to the sign-in screen.
  await page.reload();
  await page.locator("#workbench").waitFor();
  await page.click("[data-action=sign-out]");
  await page.locator("#sign-in-screen").waitFor();
  assert.equal(await page.locator("#workbench").isHidden(), true);
});

test("a filter run is submitted, polled while it waits and shown when completed", async (t) => {
  const { page, service } = await signedInPage(harness, t);
  service.queuedPolls = 1000;
  await page.selectOption("#sample-size", "1000");
  await generate(page, "0123456");
  assert.equal(await text(page, "#strategy-summary"), "号码筛选候选 · 三定 · 300 码");
  assert.equal(await text(page, "#capital-needed"), "90 点");

  await page.click("#start-backtest");
  await page.locator("#wait-panel:not([hidden])").waitFor();
  assert.equal(await page.getAttribute("#wait-panel", "aria-busy"), "true");
  assert.equal(await page.isDisabled("#start-backtest"), true);
  assert.match(await text(page, "#run-state"), /^排队中 · 已等待 \d+ 秒$/);
  assert.equal(await text(page, "#wait-announcer"), "回测任务正在排队，页面会自动刷新。");
  await until(() => service.pollsOf("run-1").length, (count) => count >= 2, "a second poll");

  service.queuedPolls = 0;
  await waitForRunStatus(page, "回测完成，结果已更新。");
  const [submission] = service.submissions();
  assert.match(submission.body.requestId, /^backtest:[0-9a-f-]{36}$/);
  assert.deepEqual(
    [submission.body.strategy.type, submission.body.strategy.inputSource, submission.body.strategy.codes.length, submission.body.sampleSize],
    ["custom-set", "filter", 300, 1000],
  );
  assert.deepEqual([submission.body.startIssue, submission.body.endIssue], ["3499001", "3500000"]);
  assert.deepEqual(submission.body.settings, { payoutMode: "gross", odds: { one: 9.8, two: 98, three: 980 } });
  const polls = service.pollsOf("run-1").length;

  assert.equal(await text(page, "#run-state"), "已完成");
  assert.equal(await page.isEnabled("#start-backtest"), true);
  assert.equal(await page.locator("#wait-panel").isHidden(), true);
  assert.match(await text(page, ".score-card"), /方案评分\d+/);
  assert.match(await text(page, ".score-summary"), /评分只反映历史模拟，不代表未来收益。$/);
  assert.deepEqual(await page.locator(".metric span").allTextContents(), ["命中率", "累计投入", "实际盈亏", "爆阶次数", "最长连错"]);
  assert.match(await text(page, ".frequency-line"), /^共 300 个号码 · \d+ 个出现过 · 样本 1,000 期 · 最高 \d{3}（\d+ 次）$/);
  assert.equal(await page.locator(".detail-table tbody tr").count(), 100);
  // A long preview is cut short, the number of codes bet stays readable.
  assert.match(await page.locator(".detail-table td.codes").first().textContent(), /^700 701 702 .* 等 300 码$/);
  assert.equal(await page.locator(".detail-table .codes-more").first().isVisible(), true);
  assert.equal(await text(page, ".pager span:nth-of-type(2)"), "第 1 / 10 页");
  await page.click(".pager button:has-text('下一页')");
  assert.equal(await text(page, ".pager span:nth-of-type(2)"), "第 2 / 10 页");
  assert.equal(await page.locator(".detail-table tbody tr").first().locator("td").first().textContent(), "3499900");
  await page.click("#recent-runs summary");
  assert.match(await text(page, ".recent-run"), /^已完成 · 号码筛选候选/);
  await page.click(".recent-run");
  await page.locator(".pager span:nth-of-type(2)", { hasText: "第 1 / 10 页" }).waitFor();
  assert.equal(service.pollsOf("run-1").length, polls + 1);
  await page.evaluate(() => window.scrollTo(0, document.getElementById("plan-card").offsetTop - 16));
  await screenshot(page, "backtest-page-hosted-result");
  await page.click(".frequency-head");
  await page.evaluate(() => window.scrollTo(0, document.querySelector(".frequency-line").getBoundingClientRect().top + window.scrollY - 16));
  await screenshot(page, "backtest-page-hosted-details");
});

test("one run per click: the start button is disabled before the request, however fast the clicks", async (t) => {
  const { page, service } = await signedInPage(harness, t);
  service.submitDelayMs = 400;
  await generate(page, "012345678");
  const disabledAfterFirstClick = await page.evaluate(() => {
    const button = document.getElementById("start-backtest");
    button.click();
    const disabled = button.disabled;
    button.click();
    button.dispatchEvent(new MouseEvent("click", { bubbles: true }));
    return disabled;
  });
  assert.equal(disabledAfterFirstClick, true);
  await page.dblclick("#start-backtest", { force: true });
  await waitForRunStatus(page, "回测完成");
  assert.equal(service.submissions().length, 1);
  assert.equal(service.runs.size, 1);
});

test("a lost answer: clicking again sends the same request id and the duplicate is recognised; changed inputs get a new id", async (t) => {
  const { page, service } = await signedInPage(harness, t);
  await page.click("input[name=source-mode][value=manual]");
  await page.fill("#manual-codes", "123 456");
  service.failNextSubmit = { afterBooking: true, status: 502, message: "网关超时" };
  await page.click("#start-backtest");
  await waitForRunStatus(page, "网关超时。网络恢复后再次点击会沿用同一请求。");
  assert.equal(await page.getAttribute("#run-status", "data-tone"), "error");
  assert.equal(await page.isEnabled("#start-backtest"), true);

  await page.click("#start-backtest");
  await waitForRunStatus(page, "回测完成");
  const [lost, retried] = service.submissions();
  assert.equal(retried.body.requestId, lost.body.requestId);
  assert.notEqual(retried.body.strategy.id, lost.body.strategy.id);
  assert.equal(lost.body.requestId.includes(lost.body.strategy.id), false);
  assert.equal(service.runs.size, 1);

  // The duplicate answer is told apart from a new run.
  const statuses = await recordRunStatuses(page);
  service.failNextSubmit = { afterBooking: true };
  await page.fill("#strategy-stake", "0.5");
  await page.click("#start-backtest");
  await waitForRunStatus(page, "网关超时");
  await page.click("#start-backtest");
  await waitForRunStatus(page, "回测完成");
  assert.ok((await statuses()).includes("已识别重复提交，沿用原任务"));
  const [, , changed, changedAgain] = service.submissions();
  assert.notEqual(changed.body.requestId, lost.body.requestId);
  assert.equal(changedAgain.body.requestId, changed.body.requestId);
  assert.equal(changed.body.strategy.baseStake, 0.5);
  assert.equal(service.runs.size, 2);
});

test("a range typed with leading zeros compares as a number", async (t) => {
  const { page, service } = await signedInPage(harness, t);
  await generate(page, "012345678");
  await page.fill("#backtest-start-issue", "03499001");
  await page.fill("#backtest-end-issue", "003500000");
  assert.equal(await text(page, "#backtest-range-note"), "1,000 个期号，包含起止两期");
  await page.fill("#backtest-end-issue", "03500001");
  await page.click("#start-backtest");
  assert.equal(await runStatus(page), "期号范围必须在服务器历史 3498801 至 3500000 内");
  assert.equal(service.submissions().length, 0);

  await page.fill("#backtest-end-issue", "003500000");
  await page.click("#start-backtest");
  await waitForRunStatus(page, "回测完成");
  const [submission] = service.submissions();
  assert.deepEqual([submission.body.startIssue, submission.body.endIssue, submission.body.sampleSize], ["3499001", "3500000", 1000]);

  await page.fill("#backtest-start-issue", "100");
  await page.fill("#backtest-end-issue", "");
  await page.click("#start-backtest");
  assert.equal(await runStatus(page), "请输入结束期号");
  assert.equal(await page.getAttribute("#backtest-range-note", "data-tone"), "error");
});

test("an empty history leaves the range blank without an error until the user types or runs", async (t) => {
  const { page } = await signedInPage(harness, t, { count: 0 });
  await page.locator("#history-count", { hasText: "0 期" }).waitFor();
  assert.deepEqual([await text(page, "#backtest-range-note"), await page.getAttribute("#backtest-range-note", "data-tone")], ["", ""]);
  await screenshot(page, "backtest-page-empty-history");

  await page.fill("#backtest-start-issue", "100");
  await page.fill("#backtest-start-issue", "");
  assert.deepEqual([await text(page, "#backtest-range-note"), await page.getAttribute("#backtest-range-note", "data-tone")], ["请输入起止期号，包含两端。", "error"]);
});

test("a failed poll is retried, but polling stops when the run is gone (404) or the session ends (401); signing in again resumes it", async (t) => {
  const { page, service } = await signedInPage(harness, t);
  service.queuedPolls = 100;
  service.failNextPolls = 1;
  await generate(page, "012345678");
  await page.click("#start-backtest");
  await waitForRunStatus(page, "状态读取失败：服务繁忙，将自动重试。");
  assert.equal(await text(page, "#wait-sync"), "状态连接暂时中断，3 秒后自动重试");
  await until(() => service.pollsOf("run-1").length, (count) => count >= 3, "polls after the retry", 6000);
  assert.equal(await text(page, "#wait-title"), "任务已提交，正在等待计算资源");
  await page.locator("#plan-card").scrollIntoViewIfNeeded();
  await screenshot(page, "backtest-page-hosted-waiting");
  service.forgetRun("run-1");
  await waitForRunStatus(page, "回测任务已不存在：回测任务不存在");
  const after404 = service.pollsOf("run-1").length;
  await page.waitForTimeout(3500);
  assert.equal(service.pollsOf("run-1").length, after404);
  assert.equal(await text(page, "#run-state"), "尚无结果");
  assert.equal(await page.isEnabled("#start-backtest"), true);

  await page.click("#start-backtest");
  await until(() => service.pollsOf("run-2").length, (count) => count >= 1, "a poll of the second run");
  service.expireSessions();
  await page.locator("#sign-in-screen").waitFor();
  assert.equal(await text(page, "#login-error"), "登录已失效，账号可能已在其他设备登录，请重新登录。");
  const after401 = service.pollsOf("run-2").length;
  await page.waitForTimeout(3500);
  assert.equal(service.pollsOf("run-2").length, after401);

  service.queuedPolls = 0;
  await signIn(page);
  await waitForRunStatus(page, "回测完成，结果已更新。");
  assert.equal(await text(page, "#run-state"), "已完成");
});

test("each source polls its own run: starting another source's run never stops the first one's updates", async (t) => {
  const { page, service } = await signedInPage(harness, t);
  service.queuedPolls = 1000;
  await generate(page, "012345678");
  await page.click("#start-backtest");
  await until(() => service.pollsOf("run-1").length, (count) => count >= 1, "the filter run's first poll");

  await page.click("input[name=source-mode][value=manual]");
  assert.equal(await text(page, "#run-state"), "尚无结果");
  await page.fill("#manual-codes", "123");
  await page.click("#start-backtest");
  const manualSubmittedAt = await until(() => service.submissions()[1]?.at, Boolean, "the manual run");
  await until(() => service.pollsOf("run-2").length, (count) => count >= 1, "the manual run's first poll");
  service.queuedPolls = 0;

  await waitForRunStatus(page, "回测完成");
  await until(() => service.runs.get("run-1").status, (status) => status === "completed", "the filter run completed by its own polls");
  assert.ok(service.pollsOf("run-1").some((entry) => entry.at > manualSubmittedAt));

  const pollsBefore = service.pollsOf("run-1").length;
  await page.click("input[name=source-mode][value=filter]");
  assert.equal(await text(page, "#run-state"), "已完成");
  assert.match(await text(page, ".score-card"), /方案评分\d+/);
  assert.equal(service.pollsOf("run-1").length, pollsBefore);
  assert.equal(await text(page, "#strategy-summary"), "号码筛选候选 · 三定 · 100 码");
});

test("what the service sends is shown as text, and frequency codes other than 1-3 digits never become tiles or CSV cells", async (t) => {
  const { page, service } = await signedInPage(harness, t);
  const markup = '<img src="x" onerror="window.__injected = 1">';
  service.decorateRun = (run) => {
    run.strategyName = `名${markup}`;
    if (run.rows) run.rows = run.rows.map((row) => ({ ...row, codesPreview: [markup], codeCount: 1 }));
    if (run.numberFrequency) {
      run.numberFrequency.items = [
        { code: "=HYPERLINK(\"http://x\")", draws: 99 },
        { code: markup, draws: 98 },
        { code: "1234", draws: 97 },
        { code: "-1", draws: 96 },
        { code: "042", draws: 5 },
        { code: "7", draws: 2 },
      ];
    }
    return run;
  };
  await generate(page, "012345678");
  await page.click("#start-backtest");
  await waitForRunStatus(page, "回测完成");
  await page.click("#recent-runs summary");
  await page.locator(".recent-run").waitFor();

  assert.equal(await page.locator("#workbench img").count(), 0);
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  assert.equal(await text(page, ".recent-run strong"), `已完成 · 名${markup}`);
  assert.equal(await page.locator(".detail-table td.codes").first().textContent(), markup);

  await page.click(".frequency summary");
  assert.deepEqual(await page.locator(".frequency-tile b").allTextContents(), ["042", "7"]);
  const [download] = await Promise.all([page.waitForEvent("download"), page.click(".frequency-export button")]);
  assert.equal(download.suggestedFilename(), "Zarn回测号码频次.csv");
  const csv = await readFile(await download.path(), "utf8");
  assert.equal(csv, '\uFEFF"号码","开出次数"\r\n"=""042""","5"\r\n"=""7""","2"');
  await page.locator("#toast", { hasText: "已导出 2 组号码频次" }).waitFor();

  // A sign-in refusal with markup reads as text as well.
  await page.click("[data-action=sign-out]");
  await page.route("**/api/v1/backtest/auth/login", (route) =>
    route.fulfill({ status: 400, contentType: "application/json", body: JSON.stringify({ ok: false, message: markup }) }),
  );
  await page.fill("#login-phone", DEMO_ACCOUNT.phone);
  await page.fill("#login-password", DEMO_ACCOUNT.password);
  await page.click("#login-form button[type=submit]");
  await page.locator("#login-error", { hasText: "onerror" }).waitFor();
  assert.equal(await page.locator("#login-error img").count(), 0);
});

test("a hosted preview the service counts differently is refused and applies no codes", async (t) => {
  const { page, service } = await signedInPage(harness, t);
  service.previewSkew = 1;
  await page.click("#filter-generate");
  await page.locator("#filter-status", { hasText: "浏览器与服务器候选数不一致：1000 / 1001" }).waitFor();
  assert.equal(await page.getAttribute("#filter-status", "data-tone"), "error");
  assert.equal(await page.locator("#filter-result").isHidden(), true);
  assert.equal(await text(page, "#strategy-summary"), "尚未配置");
  await page.click("#start-backtest");
  assert.equal(await runStatus(page), "请先生成筛选候选号码");
  const preview = service.log.find((entry) => entry.route === "preview");
  assert.deepEqual(preview.body.output, { play: "three", pair: "front" });
});
