// The console's backtest tab in Chromium, driven as a user does, against the
// fake back-end's history sources (the console's addresses routed to it by
// path): the first run and its sync, range refusals, the worker run and its
// saved result across a reload, failures of the worker and of the history's
// save, a source that does not answer, the backtest odds of each profile,
// the frequency CSV and the number filter frame's messages.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { inOrigin, launchBrowser, newConsoleContext, openConsole, startConsoleServer } from "./console-harness.js";
import { startStaticServer } from "./static-server.js";
import { startFakeBackend, generateDraws } from "../fixtures/fake-backend/server.js";
import { HISTORY_FALLBACK_URL, HISTORY_PROXY_PATH, HISTORY_UPSTREAM_URL } from "../../src/shared/draw-history.js";
import { DEFAULT_SERVER_BASE_URL } from "../../src/ui/console-settings.js";

const LATEST = "3500000";
const HISTORY = `GET ${HISTORY_PROXY_PATH}`;
let server;
let browser;
let backend;

before(async () => {
  server = await startConsoleServer();
  browser = await launchBrowser();
  backend = await startFakeBackend({ count: 12000, latestIssue: LATEST });
});

after(async () => {
  await browser?.close();
  await server?.close();
  await backend?.stop();
});

// The console's three history addresses, answered by the fake back-end under
// the same path and query (the official and fallback sources under their
// prefixes there).
async function routeHistorySources(context) {
  const sources = [
    [`${DEFAULT_SERVER_BASE_URL}${HISTORY_PROXY_PATH}`, backend.bases.server],
    [new URL(HISTORY_UPSTREAM_URL).origin, backend.bases.official],
    [new URL(HISTORY_FALLBACK_URL).origin, backend.bases.fallback],
  ];
  for (const [prefix, base] of sources) {
    await context.route((url) => url.href.startsWith(prefix), async (route) => {
      const url = new URL(route.request().url());
      const answer = await backend.fetch(`${base}${url.pathname}${url.search}`).catch(() => null);
      if (!answer) return route.abort("connectionreset").catch(() => {});
      const headers = Object.fromEntries(answer.headers);
      await route.fulfill({ status: answer.status, headers, body: Buffer.from(await answer.arrayBuffer()) }).catch(() => {});
    });
  }
}

// A workspace of the profile with these strategies, stored as an older
// console left it (the console moves it into IndexedDB on load).
function seedWorkspace({ key, profileId, strategies }) {
  return import("/core/workspace.js").then(({ createUnifiedState }) => {
    localStorage.setItem(key, JSON.stringify(createUnifiedState({ profileId, strategies })));
  });
}

const workspaceKey = (profileId) => `zarn-unified-desktop-v1:main:profile:${profileId}`;
const CUSTOM = { id: "bt-a", name: "回测甲", type: "custom-set", play: "three", codes: ["123", "456", "789"], baseStake: 1, ladder: [1, 2, 4], onLadderEnd: "reset" };

async function prepare(t, { strategies = [CUSTOM], profileId = "page-new-home", init = null, draws = null } = {}) {
  backend.clearScenario();
  backend.clearRequests();
  backend.setDraws(draws ?? generateDraws({ count: 12000, latestIssue: LATEST }));
  const context = await newConsoleContext(browser);
  t.after(() => context.close());
  await routeHistorySources(context);
  await inOrigin(context, server, seedWorkspace, { key: workspaceKey(profileId), profileId, strategies });
  if (init) await context.addInitScript(init);
  return context;
}

async function openTab(context, options) {
  const view = await openConsole(context, server, options);
  await view.enter();
  await view.page.click("#tab-simulation");
  await view.page.waitForFunction(() => document.getElementById("simulation-history-status").value !== "读取本地历史…");
  return view;
}

const resultState = (page) => page.$eval("#simulation-results", (node) => node.dataset.filled ?? "");
const statusText = (page) => page.textContent("#simulation-results .backtest-status p");
const sourceLine = (page) => page.textContent("#simulation-results .backtest-source");

async function waitForResult(page) {
  await page.waitForFunction(() => {
    const panel = document.getElementById("simulation-results");
    return panel.dataset.filled === "result" || (panel.dataset.filled === "status" && !document.getElementById("run-simulation-button").disabled);
  }, null, { timeout: 60000 });
  return resultState(page);
}

async function run(page) {
  await page.click("#run-simulation-button");
  return waitForResult(page);
}

async function setRange(page, start, end) {
  await page.fill("#backtest-start-issue", start);
  await page.fill("#backtest-end-issue", end);
}

const proxyRequests = () => backend.requests({ path: HISTORY_PROXY_PATH });

test("a first run syncs 10,000 draws, fills the range, runs in the worker and its result comes back after a reload", async (t) => {
  const context = await prepare(t);
  const view = await openTab(context);
  const { page } = view;
  assert.equal(await page.inputValue("#simulation-history-status"), "未同步");
  assert.equal(await page.textContent("#backtest-range-note"), "", "an empty range is no error before the user touched it");
  await view.screenshot("backtest-tab-first-open");
  await page.fill("#backtest-start-issue", "3499990");
  await page.fill("#backtest-start-issue", "");
  assert.equal(await page.textContent("#backtest-range-note"), "请输入起止期号，包含两端。", "once the user typed into the range");
  // The strategy's own card, as the strategy tab shows it.
  assert.equal(await page.textContent("#backtest-strategy-card h3"), "回测甲");
  assert.match(await page.textContent("#backtest-strategy-card .card-description"), /^手工号码组 · 三定 · 3码 · /);

  assert.equal(await run(page), "result");
  assert.equal(proxyRequests().length, 10);
  assert.equal(await page.inputValue("#simulation-history-status"), "本地 10,000 期（3490001 → 3500000）");
  assert.deepEqual([await page.inputValue("#backtest-start-issue"), await page.inputValue("#backtest-end-issue")], ["3490001", LATEST]);
  assert.equal(await page.textContent("#backtest-range-note"), "10,000 个期号，包含起止两期");
  const line = await sourceLine(page);
  assert.match(line, /^数据源：官网历史 3490001 至 3500000（10,000 期） · 策略：回测甲 · 耗时 \d+\.\d 秒 · \d{4}\/\d{1,2}\/\d{1,2} \d{2}:\d{2}:\d{2}$/);
  assert.match(await page.textContent("#simulation-results .backtest-score"), /^方案评分\d+.+评分构成期数证据 [\d.]+\/20 · 历史盈利 [\d.]+\/30 · 资金压力 [\d.]+\/25 · 连错稳定 [\d.]+\/25/);
  assert.deepEqual(await page.$$eval("#simulation-results .backtest-metric span", (nodes) => nodes.map((node) => node.textContent)),
    ["命中率", "累计投入", "实际盈亏", "爆几次", "连爆几次", "最长连错"]);
  assert.deepEqual(await page.$$eval("#simulation-results th", (nodes) => nodes.map((node) => node.textContent)),
    ["期号", "倍数", "组/配方", "轮换去向", "开奖号码", "状态", "投入", "盈亏"]);
  assert.equal(await page.$$eval("#simulation-results tbody tr", (rows) => rows.length), 1000);
  assert.deepEqual((await page.$$eval(".frequency-tile b", (codes) => codes.map((code) => code.textContent))).sort(), ["123", "456", "789"]);
  // The equity curve ends below 0, so it is drawn in the loss colour (#c84037) and never in the gain colour.
  assert.match(await page.textContent("#simulation-results .backtest-metric:nth-child(3) strong"), /^-/);
  await page.evaluate(() => new Promise((drawn) => requestAnimationFrame(() => drawn())));
  const curve = await page.$eval("#equity-chart", (canvas) => {
    const { data } = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
    const near = (index, [r, g, b]) => Math.abs(data[index] - r) < 8 && Math.abs(data[index + 1] - g) < 8 && Math.abs(data[index + 2] - b) < 8 && data[index + 3] > 200;
    let loss = 0;
    let gain = 0;
    for (let index = 0; index < data.length; index += 4) {
      if (near(index, [0xc8, 0x40, 0x37])) loss += 1;
      if (near(index, [0x16, 0x77, 0x5c])) gain += 1;
    }
    return { visible: !canvas.hidden && canvas.clientWidth > 10, loss, gain };
  });
  assert.ok(curve.visible && curve.loss > 500 && curve.gain === 0, JSON.stringify(curve));

  const saved = await page.evaluate(() => JSON.parse(localStorage.getItem("zarn.backtest-result.v1:page-new-home")));
  assert.equal(saved.payload.series.length, 401, "10,000 points kept as 400 plus the last");
  assert.equal(saved.meta.elapsedMs, 0);
  assert.equal(saved.payload.rows.length, 1000);
  await page.setViewportSize({ width: 1440, height: 920 });
  await page.evaluate(() => {
    document.querySelector("#simulation-results details").open = true;
    document.querySelector(".tabs-panel").scrollIntoView();
  });
  await page.waitForTimeout(200);
  await view.screenshot("backtest-tab-result");

  await page.reload();
  await view.enter();
  await page.click("#tab-simulation");
  await page.waitForFunction(() => document.getElementById("simulation-results").dataset.filled === "result");
  assert.equal(await sourceLine(page), line.replace(/ · 耗时 \d+\.\d 秒/, ""), "a restored result has no elapsed time");
  assert.equal(await page.inputValue("#simulation-history-status"), "本地 10,000 期（3490001 → 3500000）");
  assert.equal(proxyRequests().length, 10, "the history comes back from the local store");
  assert.deepEqual(view.errors, []);
});

const without = (issues) => generateDraws({ count: 12000, latestIssue: LATEST }).filter((draw) => !issues.includes(draw.issue));
const issueSpan = (first, count) => Array.from({ length: count }, (_, index) => String(Number(first) + index));

test("ranges are refused in the result panel with the reason, and a failed sync offers a retry", async (t) => {
  const failing = { [HISTORY]: { status: 500, json: {} }, "GET /official/index.php": { status: 500, json: {} }, "GET /fallback/api/proxy/jnd": { status: 500, json: {} } };
  const cases = [
    // [name, backend draws, range, scenario, status, retry offered]
    ["more than 100,000 issues", null, ["100", "100100"], null, "单次回测最多 100,000 期，请缩短期号范围", false],
    ["start after end", null, ["3500000", "3499999"], null, "起始期号不能大于结束期号", false],
    ["missing start draw", without(["3499001"]), ["3499001", LATEST], null, "指定区间不完整：3499001 至 3500000 的起止开奖未全部找到，未开始回测。", true],
    ["missing end draw", without([LATEST]), ["3499001", LATEST], null, "指定区间不完整：3499001 至 3500000 的起止开奖未全部找到，未开始回测。", true],
    ["a hole", without(issueSpan("3499500", 10)), ["3499001", LATEST], null,
      "指定区间不完整：3499001 至 3500000 应有 1,000 期开奖，本地历史缺少 10 期（首个缺口 3499500 期），未开始回测。", true],
    // The newest 10,000 draws of a first run are held to the same rule.
    ["a hole in the newest draws of a first run", without(issueSpan("3495000", 10)), ["", ""], null,
      "指定区间不完整：3490001 至 3500000 应有 10,000 期开奖，本地历史缺少 10 期（首个缺口 3495000 期），未开始回测。", true],
    ["every source failing", null, ["3499001", LATEST], failing, "历史数据同步失败：HTTP 500。指定区间尚不完整，未开始回测。", true],
    ["every source failing on a first run", null, ["", ""], failing, "无法取得历史期号：HTTP 500。未开始回测。", true],
  ];
  for (const [name, draws, [start, end], scenario, expected, retry] of cases) {
    const context = await prepare(t, { draws });
    const view = await openTab(context);
    const { page } = view;
    if (scenario) backend.setScenario(scenario);
    await setRange(page, start, end);
    assert.equal(await run(page), "status", name);
    assert.equal(await statusText(page), expected, name);
    assert.equal(await page.isVisible("#simulation-results [data-action=retry-history-sync]"), retry, name);
    assert.equal(await page.evaluate(() => localStorage.getItem("zarn.backtest-result.v1:page-new-home")), null, name);
    if (!draws && !scenario) assert.equal(await page.textContent("#backtest-range-note"), expected, name);
    if (name === "a hole") {
      await page.evaluate(() => document.querySelector(".tabs-panel").scrollIntoView());
      await view.screenshot("backtest-tab-refused");
    }
    if (scenario && start) {
      backend.clearScenario();
      await page.click("#simulation-results [data-action=retry-history-sync]");
      await view.waitForToast("历史数据已同步完成", "success");
      assert.equal(await statusText(page), "历史数据已同步完成，可以重新运行回测。", name);
      assert.equal(await page.inputValue("#simulation-history-status"), "本地 12,000 期（3488001 → 3500000）", name);
    }
    await context.close();
  }
});

test("同步历史 without a reachable back-end says so in Chinese, keeps the failure on screen and syncs on retry", async (t) => {
  const context = await prepare(t);
  // Every history address refuses the connection, as with the machine offline.
  const prefixes = [`${DEFAULT_SERVER_BASE_URL}${HISTORY_PROXY_PATH}`, new URL(HISTORY_UPSTREAM_URL).origin, new URL(HISTORY_FALLBACK_URL).origin];
  const offline = (url) => prefixes.some((prefix) => url.href.startsWith(prefix));
  await context.route(offline, (route) => route.abort("connectionfailed"));
  const view = await openTab(context);
  const { page } = view;
  await page.click("#sync-history-button");
  await view.waitForToast("历史数据同步失败：网络不可用", "error");
  await page.waitForFunction(() => !document.getElementById("sync-history-button").disabled);
  assert.equal(await page.inputValue("#simulation-history-status"), "未同步 · 同步失败：网络不可用");
  assert.equal(await statusText(page), "历史数据同步失败：网络不可用");
  // Still there once the toast has gone.
  await page.waitForFunction(() => document.querySelectorAll("#toast-stack .toast").length === 0, null, { timeout: 15000 });
  assert.equal(await statusText(page), "历史数据同步失败：网络不可用");
  assert.doesNotMatch(await page.textContent("body"), /Failed to fetch|Load failed|NetworkError/);
  await page.evaluate(() => document.querySelector(".tabs-panel").scrollIntoView());
  await view.screenshot("backtest-tab-sync-offline");

  await context.unroute(offline);
  await page.click("#simulation-results [data-action=retry-history-sync]");
  await view.waitForToast("历史数据已同步完成", "success");
  assert.equal(await statusText(page), "历史数据已同步完成，可以重新运行回测。");
  assert.equal(await page.inputValue("#simulation-history-status"), "本地 12,000 期（3488001 → 3500000）");

  // A failure beside a stored history: the field shows all of its text.
  await context.route(offline, (route) => route.abort("connectionfailed"));
  await page.$$eval("#toast-stack .toast", (toasts) => toasts.forEach((toast) => toast.remove()));
  await page.click("#sync-history-button");
  await view.waitForToast("历史数据同步失败：网络不可用", "error");
  await page.waitForFunction(() => !document.getElementById("sync-history-button").disabled);
  const field = page.locator("#simulation-history-status");
  assert.equal(await field.evaluate((node) => node.value ?? node.textContent), "本地 12,000 期（3488001 → 3500000） · 同步失败：网络不可用");
  assert.ok(await field.evaluate((node) => node.scrollWidth <= node.clientWidth + 1), "the failure is not cut off");
  await page.evaluate(() => document.querySelector(".tabs-panel").scrollIntoView());
  await view.screenshot("backtest-tab-sync-failed-with-history");
  assert.deepEqual(view.errors, []);
});

test("at 1440 x 920 the result shows every column, the card at full width, whole score parts and round chart steps", async (t) => {
  // The chart's labels, as drawn on its canvas.
  const recordLabels = () => {
    const fillText = CanvasRenderingContext2D.prototype.fillText;
    window.__chartLabels = [];
    CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {
      if (this.canvas.id === "equity-chart") window.__chartLabels.push(String(text));
      return fillText.call(this, text, ...rest);
    };
  };
  const context = await prepare(t, { init: recordLabels });
  const view = await openTab(context);
  const { page } = view;
  assert.equal(await run(page), "result");
  await page.evaluate(() => new Promise((drawn) => requestAnimationFrame(() => drawn())));

  const layout = await page.evaluate(() => {
    const box = (node) => node.getBoundingClientRect();
    const rows = document.querySelector("#simulation-results .backtest-rows");
    const lastHead = [...rows.querySelectorAll("th")].pop();
    return {
      rowsOverflow: rows.scrollWidth - rows.clientWidth,
      lastHead: lastHead.textContent,
      lastHeadInside: box(lastHead).right <= box(rows).right && box(rows).right <= window.innerWidth,
      cardWidth: box(document.getElementById("backtest-strategy-card")).width,
      resultWidth: box(document.getElementById("simulation-results")).width,
      scoreParts: [...document.querySelectorAll("#simulation-results .score-parts p:first-of-type .nowrap")]
        .map((part) => [part.textContent, part.getClientRects().length]),
    };
  });
  assert.equal(layout.lastHead, "盈亏");
  assert.ok(layout.rowsOverflow <= 0 && layout.lastHeadInside, JSON.stringify(layout));
  assert.ok(layout.cardWidth >= layout.resultWidth - 1, `card ${layout.cardWidth} beside a result of ${layout.resultWidth}`);
  assert.deepEqual(layout.scoreParts.map(([text]) => text.replace(/ [\d.]+\//, " /")), ["期数证据 /20", "历史盈利 /30", "资金压力 /25", "连错稳定 /25"]);
  assert.ok(layout.scoreParts.every(([, lines]) => lines === 1), JSON.stringify(layout.scoreParts));

  const labels = (await page.evaluate(() => window.__chartLabels)).slice(-5);
  const values = labels.map((label) => Number(label.replace(/,/g, "")));
  const step = values[0] - values[1];
  assert.ok(labels.every((label) => /^-?\d{1,3}(,\d{3})*$/.test(label)), JSON.stringify(labels));
  assert.ok(values.every((value, index) => index === 0 || values[index - 1] - value === step), JSON.stringify(labels));
  assert.match(String(step), /^[125]0*$/, JSON.stringify(labels));
  assert.ok(values.every((value) => value % step === 0), JSON.stringify(labels));

  await page.evaluate(() => document.querySelector(".tabs-panel").scrollIntoView());
  await view.screenshot("backtest-tab-result-top");
  await page.evaluate(() => {
    document.querySelector("#simulation-results details").open = true;
    document.querySelector("#simulation-results .backtest-rows").scrollIntoView({ block: "end" });
  });
  await view.screenshot("backtest-tab-result-rows");
  assert.deepEqual(view.errors, []);
});

test("a range of 100,000 issues is accepted, and one typed with leading zeros runs as the same numbers", async (t) => {
  const view = await openTab(await prepare(t));
  const { page } = view;
  await setRange(page, "100", "100099");
  assert.equal(await page.textContent("#backtest-range-note"), "100,000 个期号，包含起止两期");
  assert.equal(await page.$eval("#backtest-range-note", (note) => note.classList.contains("error")), false);

  await setRange(page, "003499901", "3500000");
  assert.equal(await run(page), "result");
  assert.match(await sourceLine(page), /^数据源：官网历史 3499901 至 3500000（100 期） · 策略：回测甲 · 耗时/);
  assert.equal(proxyRequests().length, 1, "one page reaches back to the start");
});

// Worker stand-ins served in place of the console's worker script.
const WORKER_SCRIPTS = {
  refuses: 'self.onmessage = (event) => self.postMessage({ id: event.data.id, ok: false, error: "<b>内存不足</b>" });',
  crashes: 'self.onmessage = () => { throw new Error("boom"); };',
};

test("a worker's refusal or crash is reported with its message and nothing is recomputed in the page", async (t) => {
  for (const [kind, expected] of [["refuses", "回测失败：<b>内存不足</b>"], ["crashes", /^回测失败：.*boom/]]) {
    const context = await prepare(t);
    let workerLoads = 0;
    await context.route("**/ui/backtest-worker.js", (route) => {
      workerLoads += 1;
      return route.fulfill({ contentType: "text/javascript", body: WORKER_SCRIPTS[kind] });
    });
    const view = await openTab(context);
    const { page } = view;
    await setRange(page, "3499901", LATEST);
    for (const attempt of [1, 2]) {
      assert.equal(await run(page), "status", kind);
      const text = await statusText(page);
      if (typeof expected === "string") assert.equal(text, expected, kind);
      else assert.match(text, expected, kind);
      assert.ok((await view.toasts()).some((toast) => toast.level === "error" && toast.text === text), kind);
      assert.equal(await page.$$eval("#simulation-results b", (nodes) => nodes.length), 0, "the message stays text");
      assert.equal(workerLoads, kind === "crashes" ? attempt : 1, `${kind}: a crashed worker is replaced, a refusing one kept`);
    }
    assert.equal(await page.evaluate(() => localStorage.getItem("zarn.backtest-result.v1:page-new-home")), null);
    await context.close();
  }
});

test("a page that cannot make a worker computes the backtest itself, without an elapsed time", async (t) => {
  const context = await prepare(t, { init: () => { delete window.Worker; } });
  const view = await openTab(context);
  const { page } = view;
  await setRange(page, "3499901", LATEST);
  assert.equal(await run(page), "result");
  assert.match(await sourceLine(page), /^数据源：官网历史 3499901 至 3500000（100 期） · 策略：回测甲 · \d{4}\//);
});

test("a history that cannot be saved stays in memory with a warning", async (t) => {
  const context = await prepare(t, {
    init: () => {
      const put = IDBObjectStore.prototype.put;
      IDBObjectStore.prototype.put = function (value, key) {
        if (key === "zarn.draw-history.v1") throw new DOMException("quota", "QuotaExceededError");
        return put.call(this, value, key);
      };
    },
  });
  const view = await openTab(context);
  const { page } = view;
  await page.click("#sync-history-button");
  await view.waitForToast("历史数据未能保存到本地（存储空间不足）：本次同步的历史仍保留在本窗口中，重新打开控制台后需要再次同步。", "warning");
  await view.waitForToast("历史数据已同步：本地共 12,000 期（3488001 → 3500000）", "success");
  assert.equal(await page.inputValue("#simulation-history-status"), "本地 12,000 期（3488001 → 3500000）（未能保存到本地，仅在本窗口内）");
  const asked = proxyRequests().length;
  await setRange(page, "3490001", LATEST);
  assert.equal(await run(page), "result");
  assert.equal(proxyRequests().length, asked, "the run reads the history in memory");
  await page.reload();
  await view.enter();
  await page.click("#tab-simulation");
  await page.waitForFunction(() => document.getElementById("simulation-history-status").value === "未同步");
});

test("a history source that does not answer is given up after 15 s and the next one asked", async (t) => {
  const context = await prepare(t);
  await context.clock.install();
  const view = await openTab(context);
  const { page } = view;
  backend.setScenario({ [HISTORY]: { drop: true, times: 1 } });
  await setRange(page, "3499801", LATEST);
  await page.click("#run-simulation-button");
  await page.waitForFunction(() => document.querySelector("#simulation-results .backtest-status p")?.textContent.startsWith("正在同步官网历史数据…"));
  while (!backend.requests({ outcome: "dropped" }).length) await new Promise((resolve) => setTimeout(resolve, 50));
  await context.clock.fastForward(14000);
  assert.deepEqual(backend.requests().map((entry) => entry.path), [HISTORY_PROXY_PATH], "still waiting at 14 s");
  await context.clock.fastForward(1100);
  assert.equal(await waitForResult(page), "result");
  assert.deepEqual(backend.requests().map((entry) => [entry.path, entry.outcome]), [
    [HISTORY_PROXY_PATH, "dropped"],
    ["/official/index.php", "answered"],
  ]);
  assert.match(await sourceLine(page), /^数据源：官网历史 3499801 至 3500000（200 期）/);
});

const oddsForm = (page) => page.evaluate(() => ["backtest-payout-mode", "backtest-odds-one", "backtest-odds-two", "backtest-odds-three"].map((id) => document.getElementById(id).value));
const storedOdds = (page, profileId) => page.evaluate((key) => localStorage.getItem(key), `zarn.backtest-odds.v1:${profileId}`);

test("backtest odds are kept per profile, feed the backtest, and never touch the workspace's odds", async (t) => {
  const context = await prepare(t);
  await inOrigin(context, server, seedWorkspace, { key: workspaceKey("page-2"), profileId: "page-2", strategies: [{ ...CUSTOM, id: "bt-b", name: "回测乙" }] });
  const view = await openTab(context);
  const { page } = view;
  assert.deepEqual(await oddsForm(page), ["gross", "9.8", "98", "980"]);
  assert.equal(await page.textContent("#backtest-odds-hint"),
    "当前：一定 9.8 · 二定 98 · 三定 980（返还含本金）· 理论返还率 一定 98.00% · 二定 98.00% · 三定 98.00%");

  // A cleared field stores 0: hits of that play pay nothing.
  await page.fill("#backtest-odds-three", "");
  await page.dispatchEvent("#backtest-odds-three", "change");
  await page.selectOption("#backtest-payout-mode", "net");
  assert.deepEqual(JSON.parse(await storedOdds(page, "page-new-home")), { payoutMode: "net", odds: { one: 9.8, two: 98, three: 0 } });
  assert.equal(await page.textContent("#backtest-odds-hint"),
    "当前：一定 9.8 · 二定 98 · 三定 0（赔率为净赢）· 理论返还率 一定 108.00% · 二定 99.00% · 三定 0.10%");
  await page.selectOption("#backtest-payout-mode", "gross");
  await setRange(page, "3499001", LATEST);
  assert.equal(await run(page), "result");
  const metrics = await page.$$eval("#simulation-results .backtest-metric strong", (nodes) => nodes.map((node) => node.textContent));
  assert.equal(metrics[2], `-${metrics[1]}`, "every stake is lost when hits pay 0");
  const workspace = await view.storedWorkspace("main", "page-new-home");
  assert.deepEqual([workspace.offline.settings.payoutMode, workspace.offline.settings.odds], ["gross", { one: 9.8, two: 98, three: 980 }]);

  await page.selectOption("#profile-select", "page-2");
  await view.waitForToast("已切换到www.zarn-two.example", "success");
  assert.deepEqual(await oddsForm(page), ["gross", "9.8", "98", "980"], "another profile has its own odds");
  assert.equal(await resultState(page), "", "and its own last result (none)");
  assert.equal(await page.textContent("#backtest-strategy-card h3"), "回测乙");

  await page.selectOption("#profile-select", "page-new-home");
  await view.waitForToast("已切换到home.zarn-one.example", "success");
  assert.deepEqual(await oddsForm(page), ["gross", "9.8", "98", "0"]);
  assert.equal(await resultState(page), "result");
  await page.click("#backtest-odds-reset");
  await view.waitForToast("回测赔率已恢复默认", "success");
  assert.deepEqual(await oddsForm(page), ["gross", "9.8", "98", "980"]);
  assert.equal(await storedOdds(page, "page-new-home"), "");
});

test("the frequency panel and its CSV take only codes of one to three digits", async (t) => {
  const context = await prepare(t);
  const view = await openTab(context);
  const { page } = view;
  await setRange(page, "3490001", LATEST);
  assert.equal(await run(page), "result");
  await page.click("#simulation-results .frequency-panel summary");
  await page.fill("#simulation-results .frequency-limit", "2");
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("[data-action=export-frequency-csv]")]);
  assert.equal(download.suggestedFilename(), "Zarn策略控制台-号码频次-前2组.csv");
  const text = await readFile(await download.path(), "utf8");
  assert.equal(text, '\ufeff"号码","开出次数"\r\n"=""123""","10"\r\n"=""789""","10"');
  await view.waitForToast("已导出 2 组号码频次", "success");

  // A stored result with codes that could pose as formulas or markup.
  await page.evaluate(() => {
    const key = "zarn.backtest-result.v1:page-new-home";
    const saved = JSON.parse(localStorage.getItem(key));
    saved.payload.numberFrequency.items = [
      { code: "=cmd|' /C calc'!A0", draws: 99 },
      { code: "<img src=x onerror=window.__injected=1>", draws: 50 },
      { code: "1234", draws: 40 },
      { code: "007", draws: 3 },
      { code: "5", draws: 0 },
    ];
    saved.meta.strategyName = "<i>乙</i>";
    localStorage.setItem(key, JSON.stringify(saved));
  });
  await page.reload();
  await view.enter();
  await page.click("#tab-simulation");
  await page.waitForFunction(() => document.getElementById("simulation-results").dataset.filled === "result");
  assert.deepEqual(await page.$$eval(".frequency-tile", (tiles) => tiles.map((tile) => tile.getAttribute("aria-label"))), ["007 开了 3 次", "5 开了 0 次"]);
  assert.equal(await page.textContent(".frequency-line"), "共 2 个号码 · 1 个出现过 · 样本 10,000 期 · 最高 007（3 次）");
  assert.match(await sourceLine(page), / · 策略：<i>乙<\/i> · /);
  await page.click("#simulation-results .frequency-panel summary");
  const [all] = await Promise.all([page.waitForEvent("download"), page.click("[data-action=export-frequency-csv]")]);
  assert.equal(all.suggestedFilename(), "Zarn策略控制台-号码频次.csv");
  assert.equal(await readFile(await all.path(), "utf8"), '\ufeff"号码","开出次数"\r\n"=""007""","3"\r\n"=""5""","0"');
  assert.equal(await page.evaluate(() => window.__injected ?? null), null);
  assert.equal(await page.$$eval("#simulation-results img, #simulation-results i", (nodes) => nodes.length), 0);
});

const FILTER = "zarn:backtest-filter-result";

// The page's frame at that address once it has loaded.
async function loadedFrame(page, address) {
  for (let tries = 0; tries < 200; tries += 1) {
    const frame = page.frames().find((candidate) => candidate.url() === address);
    if (frame) {
      await frame.waitForLoadState();
      return frame;
    }
    await page.waitForTimeout(50);
  }
  throw new Error(`no frame at ${address}: ${page.frames().map((frame) => frame.url()).join(", ")}`);
}

test("codes from the number filter frame replace the strategy's codes; other frames and origins are ignored", async (t) => {
  const context = await prepare(t);
  await context.route((url) => url.pathname.endsWith("/backtest/index.html") && url.search === "?embed=filter",
    (route) => route.fulfill({ contentType: "text/html", body: "<!doctype html><title>filter</title>" }));
  const other = await startStaticServer({ "/other.html": { body: "<!doctype html><title>other</title>" } });
  t.after(() => new Promise((done) => other.server.close(done)));
  const view = await openTab(context);
  const { page } = view;
  await page.click("#desktop-filter-button");
  assert.equal(await page.textContent("#desktop-filter-status"), "筛选规则与网页版共用同一套实现；生成后候选号码会用于本次软件内回测。");

  const filterFrame = () => loadedFrame(page, `${server.origin}/backtest/index.html?embed=filter`);
  await page.waitForFunction(() => document.getElementById("desktop-filter-frame").contentDocument?.title === "filter");
  const valid = { type: FILTER, candidateCount: 4, codes: ["99", "05", "05", "42"], play: "two", pair: "back" };

  // The same message from elsewhere: another origin, another frame of the same origin, the console itself.
  await page.evaluate(([otherOrigin, sameOrigin]) => {
    for (const [name, src] of [["other-origin", otherOrigin], ["same-origin", sameOrigin]]) {
      const frame = document.createElement("iframe");
      frame.name = name;
      frame.src = src;
      frame.hidden = true;
      document.body.append(frame);
    }
  }, [`${other.origin}/other.html`, `${server.origin}/__blank.html`]);
  for (const address of [`${other.origin}/other.html`, `${server.origin}/__blank.html`]) {
    await (await loadedFrame(page, address)).evaluate((message) => parent.postMessage(message, "*"), valid);
  }
  await page.evaluate((message) => window.postMessage(message, "*"), valid);
  // The filter's own frame, gone to another origin.
  await page.evaluate((address) => { document.getElementById("desktop-filter-frame").src = address; }, `${other.origin}/other.html?moved`);
  const moved = await loadedFrame(page, `${other.origin}/other.html?moved`);
  await moved.evaluate((message) => parent.postMessage(message, "*"), valid);
  await page.waitForTimeout(200);
  assert.equal(await page.textContent("#desktop-filter-button span:last-child"), "号码筛选");
  assert.equal(await page.textContent("#desktop-filter-status"), "筛选规则与网页版共用同一套实现；生成后候选号码会用于本次软件内回测。");

  await page.evaluate(() => { document.getElementById("desktop-filter-frame").src = "backtest/index.html?embed=filter"; });
  await page.waitForFunction(() => document.getElementById("desktop-filter-frame").contentDocument?.title === "filter");
  for (const invalid of [
    { ...valid, codes: Array.from({ length: 1001 }, (_, index) => String(index).padStart(3, "0")), play: "three" },
    { ...valid, codes: ["123", "12"], play: "three" },
    { ...valid, codes: [] },
    { ...valid, codes: "05 42" },
  ]) {
    await (await filterFrame()).evaluate((message) => parent.postMessage(message, location.origin), invalid);
    await page.waitForFunction(() => document.getElementById("desktop-filter-status").textContent === "筛选器返回的候选号码无效，请重新生成。");
    assert.equal(await page.$eval("#desktop-filter-dialog", (dialog) => dialog.open), true);
    await page.evaluate(() => { document.getElementById("desktop-filter-status").textContent = ""; });
  }

  await (await filterFrame()).evaluate((message) => parent.postMessage(message, location.origin), valid);
  await view.waitForToast("已应用 3 个筛选号码", "success");
  assert.equal(await page.$eval("#desktop-filter-dialog", (dialog) => dialog.open), false);
  assert.equal(await page.textContent("#desktop-filter-status"), "已接收 3 注 二定·十个号码，将用于本次软件内回测。");
  assert.equal(await page.textContent("#desktop-filter-button span:last-child"), "号码筛选 (3)");

  await setRange(page, "3499001", LATEST);
  assert.equal(await run(page), "result");
  assert.match(await sourceLine(page), / · 策略：号码筛选候选（3 码） · /);
  assert.deepEqual(await page.$$eval(".frequency-tile b", (codes) => codes.map((code) => code.textContent).sort()), ["05", "42", "99"]);
  const bet = await page.$$eval("#simulation-results tbody tr:first-child td", (cells) => cells.map((cell) => cell.textContent));
  assert.match(bet[4], / · 该期下注 3 注$/);
  assert.equal(Number(bet[6]), 3 * Number(bet[1].slice(1)), "three codes at the strategy's stake 1 times its ladder factor");

  await page.click("#desktop-filter-button");
  assert.equal(await page.textContent("#desktop-filter-status"), "当前已选 3 码；重新生成会替换本次号码。");
});
