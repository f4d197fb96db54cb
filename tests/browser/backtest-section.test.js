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
  assert.equal(await page.textContent("#backtest-strategy-card"), "回测策略回测甲手工号码组 · 三定 · 3 码基础积分 1 · 阶梯 1, 2, 4");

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
