// The update check and prompt in Chromium against the fake HTTPS back-end:
// the chip, the dialog and the package handed to a stand-in of the native
// package commands.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdirSync } from "node:fs";
import { startFakeBackend, UPDATE_PACKAGE_PATH } from "../fixtures/fake-backend/server.js";
import { launchBrowser } from "./snapshot-harness.js";
import { newConsoleContext, openConsole, startConsoleServer } from "./console-harness.js";
import { startSourceServer } from "./source-server.js";
import { shellSnapshot } from "./live-snapshots.js";

const SCREENSHOTS = new URL("../../build/screenshots/", import.meta.url);
const FAILURE_TAIL = "。当前版本未被替换，可以继续使用。";
const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

let backend;
let server;
let browser;

before(async () => {
  backend = await startFakeBackend({ count: 1 });
  server = await startSourceServer({
    pages: {
      "/update-prompt.html": new URL("./pages/update-prompt.html", import.meta.url),
      "/update-prompt-page.js": new URL("./pages/update-prompt-page.js", import.meta.url),
    },
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  server?.close();
  await backend?.stop();
});

// A stand-in for the four native package commands: it keeps the pieces and
// answers size and digest checks with the native texts; `refusals` names a
// command's refusal text.
function fakeNative(refusals = {}) {
  const calls = [];
  let pieces = [];
  let announced = 0;
  let refusedPieces = 0;
  const answers = {
    prepare_client_update({ expectedSize = 0 }) {
      pieces = [];
      announced = expectedSize;
      return "update-test-id";
    },
    append_client_update_chunk({ chunk }) {
      const piece = Buffer.from(chunk, "base64");
      if (announced && Buffer.concat(pieces).length + piece.length > announced) {
        refusedPieces += 1;
        throw `更新包超过声明的大小（${announced} 字节），已放弃安装`;
      }
      pieces.push(piece);
      return null;
    },
    finalize_client_update({ expectedSha256, expectedSize }) {
      const bytes = Buffer.concat(pieces);
      if (expectedSize !== 0 && bytes.length !== expectedSize) throw `更新包大小不一致（${bytes.length} != ${expectedSize}），已放弃安装`;
      if (sha256(bytes) !== expectedSha256.trim().toLowerCase()) throw "更新包 SHA-256 校验失败，已放弃安装";
      return null;
    },
    run_client_update: () => null,
  };
  for (const [cmd, reason] of Object.entries(refusals)) {
    answers[cmd] = () => {
      throw reason;
    };
  }
  return {
    calls,
    refusedPieces: () => refusedPieces,
    bytes: () => Buffer.concat(pieces),
    names: () => calls.map((call) => call.cmd),
    invoke(cmd, args) {
      calls.push({ cmd, args: cmd === "append_client_update_chunk" ? { path: args.path } : args });
      try {
        return { ok: true, value: answers[cmd](args) };
      } catch (error) {
        return { ok: false, error };
      }
    },
  };
}

// A fresh page with its own storage, the back-end answering as given.
async function openPrompt(t, { update = {}, scenario = {}, native = true, refusals = {}, slot = "main", gateShowing = false, context } = {}) {
  backend.setUpdate({ mode: "newer", version: "9.9.9", notes: "修复若干问题", packageUrl: undefined, packageBytes: undefined, servedBytes: undefined, contentLength: true, size: undefined, sha256: undefined, ...update });
  if (!("size" in update)) backend.setUpdate({ size: 65536 });
  if (!("sha256" in update)) backend.setUpdate({ sha256: backend.packageDigest() });
  backend.setScenario(scenario);
  backend.clearRequests();
  const ownContext = context ?? (await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1440, height: 920 } }));
  if (!context) t.after(() => ownContext.close());
  const stand = fakeNative(refusals);
  const page = await ownContext.newPage();
  if (native) {
    await page.exposeFunction("__fakeNative", (cmd, args) => stand.invoke(cmd, args));
    await page.addInitScript(() => {
      window.__QUEND__ = {
        core: {
          invoke: async (cmd, args = {}) => {
            const answer = await window.__fakeNative(cmd, args);
            if (!answer.ok) throw answer.error;
            return answer.value;
          },
        },
      };
    });
  }
  await page.goto(`${server.url}/update-prompt.html`);
  await page.evaluate((options) => window.startUpdatePrompt(options), { slot, serverBaseUrl: backend.url, gateShowing });
  return { page, native: stand, context: ownContext };
}

const chip = (page) => page.$eval("#update-status", (el) => ({ text: el.textContent, title: el.title, className: el.className }));
const dialogOpen = (page) => page.$eval("#update-dialog", (el) => el.open);
const text = (page, id) => page.$eval(`#${id}`, (el) => (el.hidden ? null : el.textContent));

async function chipSettles(page, unsettled = ["更新检查未开始", "检查更新中"]) {
  await page.waitForFunction((values) => !values.includes(document.getElementById("update-status").textContent), unsettled);
  return chip(page);
}

test("a check shows what the back-end answered, over https only", async (t) => {
  const cases = [
    ["204", { mode: "none" }, {}, "已是最新版本", "客户端更新：已是最新版本。点击重新检查"],
    ["same version", { mode: "same" }, {}, "已是最新版本", "客户端更新：已是最新版本。点击重新检查"],
    // A check that fails says so: nothing was downloaded or replaced.
    ["500", { mode: "error" }, {}, "检查更新失败", "客户端更新：更新检查失败：HTTP 500。点击重新检查"],
    ["http package address", { packageUrl: `${backend.httpUrl}${UPDATE_PACKAGE_PATH}` }, {}, "检查更新失败", "客户端更新：更新包地址无效。点击重新检查"],
    [
      "redirect to http",
      {},
      { "GET /api/v1/client/update": { status: 302, headers: { location: `${backend.httpUrl}/api/v1/client/update` }, times: 1 } },
      "检查更新失败",
      "客户端更新：更新检查失败：重定向到了非 HTTPS 地址。点击重新检查",
    ],
    [
      "connection cut",
      {},
      { "GET /api/v1/client/update": { abort: true, times: 1 } },
      "检查更新失败",
      /^客户端更新：更新检查失败：无法连接更新服务器（.+）。点击重新检查$/,
    ],
  ];
  for (const [label, update, scenario, chipText, title] of cases) {
    const { page, native } = await openPrompt(t, { update, scenario });
    const shown = await chipSettles(page);
    assert.equal(shown.text, chipText, label);
    if (title instanceof RegExp) assert.match(shown.title, title, label);
    else assert.equal(shown.title, title, label);
    assert.equal(await dialogOpen(page), false, label);
    assert.deepEqual(native.calls, [], label);
    const asked = backend.requests({ scheme: "https", path: "/api/v1/client/update" });
    assert.equal(asked.length, 1, label);
    assert.deepEqual(asked[0].query, { current_version: "1.2.94", target: "windows", arch: "x86_64" }, label);
    assert.deepEqual(backend.requests({ path: UPDATE_PACKAGE_PATH }), [], `${label}: no package is fetched on a check`);
  }
});

test("a newer version is offered with its notes as text and installs with progress", async (t) => {
  const notes = "<img src=x onerror=\"window.__injected = 1\">第一行\n第二行 <b>粗体</b>";
  const { page, native } = await openPrompt(t, { update: { notes } });
  await page.waitForFunction(() => document.getElementById("update-dialog").open);
  assert.deepEqual(await chip(page), {
    text: "发现新版本 v9.9.9",
    title: "有新版本 v9.9.9，点击查看并选择立即更新或暂不更新",
    className: "status-chip update-reminder warning",
  });
  assert.equal(await text(page, "update-message"), "发现新版本 9.9.9，是否立即更新？");
  assert.equal(await text(page, "update-notes"), `更新内容：${notes}`);
  assert.equal(await page.$$eval("#update-dialog img, #update-dialog b", (found) => found.length), 0);
  assert.equal(await text(page, "update-progress"), null);
  mkdirSync(SCREENSHOTS, { recursive: true });
  await page.screenshot({ path: new URL("update-dialog.png", SCREENSHOTS).pathname });

  await page.click("#update-install");
  await page.waitForFunction(() => document.getElementById("update-status").textContent === "更新完成，正在重启");
  assert.equal(await dialogOpen(page), false);
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  const served = Buffer.from(await (await backend.fetch(backend.packageUrl)).arrayBuffer());
  assert.ok(native.bytes().equals(served), "the native side got the package as served");
  const names = native.names();
  assert.equal(names[0], "prepare_client_update");
  assert.ok(names.filter((name) => name === "append_client_update_chunk").length >= 1);
  assert.deepEqual(names.slice(-2), ["finalize_client_update", "run_client_update"]);
  assert.deepEqual(native.calls.at(-2).args, { path: "update-test-id", expectedSha256: backend.packageDigest(), expectedSize: 65536 });
  assert.deepEqual(native.calls.at(-1).args, { path: "update-test-id" });

  const history = await page.evaluate(() => window.chipHistory);
  const percents = history.filter((entry) => entry.startsWith("更新安装中")).map((entry) => Number(/(\d+)%$/.exec(entry)?.[1] ?? 0));
  assert.ok(percents.length >= 1 && percents.every((value) => value <= 99), history.join(" | "));
  assert.equal(history.at(-1), "更新完成，正在重启");
});

test("an installation that cannot go ahead leaves the dialog open with the reason", async (t) => {
  const tampered = Buffer.alloc(65536, 7);
  const cases = [
    ["missing digest", { sha256: null }, {}, "更新包 SHA-256 校验失败，已放弃安装", []],
    ["package answers 500", {}, { [`GET ${UPDATE_PACKAGE_PATH}`]: { status: 500, text: "down" } }, "更新包下载失败：HTTP 500", []],
    [
      "package redirect to http",
      {},
      { [`GET ${UPDATE_PACKAGE_PATH}`]: { status: 302, headers: { location: `${backend.httpUrl}${UPDATE_PACKAGE_PATH}` }, times: 1 } },
      "更新包下载失败：重定向到了非 HTTPS 地址",
      [],
    ],
    ["wrong size", { servedBytes: Buffer.alloc(1000, 7) }, {}, "更新包大小不一致（1000 != 65536），已放弃安装", ["prepare_client_update", "append_client_update_chunk", "finalize_client_update"]],
    ["wrong digest", { servedBytes: tampered }, {}, "更新包 SHA-256 校验失败，已放弃安装", ["prepare_client_update", "append_client_update_chunk", "finalize_client_update"]],
    // The native side is told the size before the first piece and refuses
    // the piece that would go past it: the body is read no further.
    ["longer than announced", { servedBytes: Buffer.alloc(400000, 7) }, {}, "更新包超过声明的大小（65536 字节），已放弃安装", ["prepare_client_update", "append_client_update_chunk"]],
    [
      "a package this system cannot start",
      {},
      {},
      "此系统无法运行该安装包，已放弃安装",
      ["prepare_client_update", "append_client_update_chunk", "finalize_client_update", "run_client_update"],
      { run_client_update: "此系统无法运行该安装包，已放弃安装" },
    ],
  ];
  for (const [label, update, scenario, reason, commands, refusals] of cases) {
    const { page, native } = await openPrompt(t, { update, scenario, refusals });
    await page.waitForFunction(() => document.getElementById("update-dialog").open);
    await page.click("#update-install");
    await page.waitForFunction(() => document.getElementById("update-status").textContent === "更新失败，可继续使用");
    assert.equal(await text(page, "update-progress"), `更新失败：${reason}${FAILURE_TAIL}`, label);
    assert.equal(await dialogOpen(page), true, label);
    assert.deepEqual(await page.$$eval("#update-later, #update-install", (buttons) => buttons.map((b) => b.disabled)), [false, false], label);
    assert.equal((await chip(page)).title, `客户端更新：${reason}`, label);
    assert.deepEqual([...new Set(native.names())], commands, label);
    if (label === "missing digest") assert.deepEqual(backend.requests({ path: UPDATE_PACKAGE_PATH }), [], "nothing is downloaded");
    if (label === "longer than announced") {
      assert.deepEqual(native.calls.find((call) => call.cmd === "prepare_client_update").args, { expectedSize: 65536 });
      assert.equal(native.refusedPieces(), 1, "no piece is handed over after the refused one");
      await page.screenshot({ path: new URL("update-dialog-oversized.png", SCREENSHOTS).pathname });
    }
    if (label === "wrong digest") await page.screenshot({ path: new URL("update-dialog-failed.png", SCREENSHOTS).pathname });
    if (label === "a package this system cannot start") await page.screenshot({ path: new URL("update-dialog-not-runnable.png", SCREENSHOTS).pathname });
  }
});

test("a package without a length or size installs without a percentage and skips the size test", async (t) => {
  const { page, native } = await openPrompt(t, { update: { size: null, contentLength: false } });
  await page.waitForFunction(() => document.getElementById("update-dialog").open);
  const progressTexts = [];
  await page.exposeFunction("__progressSeen", (value) => progressTexts.push(value));
  await page.evaluate(() => {
    const progress = document.getElementById("update-progress");
    new MutationObserver(() => window.__progressSeen(progress.textContent)).observe(progress, { childList: true, subtree: true, characterData: true });
  });
  await page.click("#update-install");
  await page.waitForFunction(() => document.getElementById("update-status").textContent === "更新完成，正在重启");
  assert.ok(progressTexts.length > 0 && progressTexts.every((value) => value === "正在下载并安装更新…"), progressTexts.join(" | "));
  assert.equal(native.calls.find((call) => call.cmd === "finalize_client_update").args.expectedSize, 0);
  assert.ok((await page.evaluate(() => window.chipHistory)).every((entry) => !entry.includes("%")));
});

test("not now puts the version off across reloads until a newer one appears", async (t) => {
  const context = await browser.newContext({ ignoreHTTPSErrors: true });
  t.after(() => context.close());
  const first = await openPrompt(t, { context });
  await first.page.waitForFunction(() => document.getElementById("update-dialog").open);
  await first.page.click("#update-later");
  assert.equal(await dialogOpen(first.page), false);
  assert.equal((await chip(first.page)).text, "有新版本 v9.9.9");
  assert.equal(await first.page.evaluate(() => localStorage.getItem("zarn.desktop-update.deferred-version")), "9.9.9");

  const again = await openPrompt(t, { context, update: { version: "v9.9.9" } });
  assert.equal((await chipSettles(again.page)).text, "有新版本 v9.9.9");
  assert.equal(await dialogOpen(again.page), false);
  await again.page.click("#update-status");
  assert.equal(await dialogOpen(again.page), true, "the chip offers the put-off version");

  const newer = await openPrompt(t, { context, update: { version: "9.9.10" } });
  await newer.page.waitForFunction(() => document.getElementById("update-dialog").open);
  assert.equal(await text(newer.page, "update-message"), "发现新版本 9.9.10，是否立即更新？");
});

test("only the main window checks, only with the host, and the gate shows a notice until entry", async (t) => {
  const secondary = await openPrompt(t, { slot: "account-2" });
  assert.equal(await secondary.page.evaluate(() => window.updatePrompt.controller), null);
  assert.equal((await chip(secondary.page)).text, "更新检查未开始");

  const browserOnly = await openPrompt(t, { native: false });
  assert.deepEqual(await chip(browserOnly.page), {
    text: "更新不可用",
    title: "客户端更新：更新不可用。点击重新检查",
    className: "status-chip update-reminder idle",
  });
  assert.deepEqual(backend.requests(), []);

  const gated = await openPrompt(t, { gateShowing: true });
  await gated.page.waitForFunction(() => !document.getElementById("gate-update-notice").hidden);
  assert.equal(await text(gated.page, "gate-update-notice"), "发现新版本 9.9.9，进入控制台后可一键更新（更新会同时覆盖管理器与操作台文件）。");
  assert.equal(await dialogOpen(gated.page), false);
  await gated.page.evaluate(() => window.enterConsole());
  assert.equal(await dialogOpen(gated.page), true);
});

// Enters the console, starts the engine and then lets the check answer.
async function offerOverRunningEngine(view, answerCheck) {
  await view.enter();
  await view.page.click("#engine-button");
  await view.page.waitForFunction(() => document.getElementById("engine-button").textContent === "停止");
  answerCheck();
  assert.equal((await chipSettles(view.page)).text, "发现新版本 v9.9.9");
}

// The whole console: the entry check is answered only once the engine runs.
test("a version found while the engine runs waits behind its chip, and 急停 stays within reach", async (t) => {
  const consoleServer = await startConsoleServer();
  t.after(() => consoleServer.close());
  const context = await newConsoleContext(browser);
  t.after(() => context.close());
  let answerCheck;
  const engineRuns = new Promise((resolve) => (answerCheck = resolve));
  await context.route(/^https:\/\/api\.zarn\.example\/api\/v1\/client\/update\?/, async (route) => {
    await engineRuns;
    await route.fulfill({ json: { version: "9.9.9", notes: "修复若干问题", url: "https://api.zarn.example/zarn-9.9.9.bin" } });
  });
  const view = await openConsole(context, consoleServer);
  const { page } = view;
  await offerOverRunningEngine(view, answerCheck);
  assert.equal(await dialogOpen(page), false, "no offer opens by itself over a running engine");

  // Asked for with the chip, the offer shows without making the header inert.
  await page.click("#update-status");
  assert.equal(await page.$eval("#update-dialog", (el) => el.open && !el.matches(":modal")), true);
  assert.equal(await text(page, "update-message"), "发现新版本 9.9.9，是否立即更新？");
  const stopOnTop = () =>
    page.$eval("#emergency-button", (button) => {
      const box = button.getBoundingClientRect();
      return button.contains(document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2));
    });
  assert.equal(await stopOnTop(), true, "nothing covers 急停");
  await view.screenshot("update-offer-running-engine");
  await page.click("#emergency-button");
  await page.click("#confirm-ok");
  await view.waitForToast("操作已完成", "success");
  assert.equal((await view.storedWorkspace("main", "page-new-home")).offline.engineStopReason, "用户执行当前工作区急停");
  assert.equal(await dialogOpen(page), true, "the offer is still there to answer");
  await page.click("#update-later");
  assert.equal(await dialogOpen(page), false);
  assert.deepEqual(view.errors.map(String), []);
});

// The whole console with an update on offer: the check is answered once
// `answerCheck` is called, the package once `served` has settled.
async function offerPackage(t, served = Promise.resolve()) {
  const consoleServer = await startConsoleServer();
  t.after(() => consoleServer.close());
  const context = await newConsoleContext(browser);
  t.after(() => context.close());
  const packageUrl = "https://api.zarn.example/zarn-9.9.9.bin";
  const bytes = Buffer.alloc(4096, 3);
  let answerCheck;
  const checkMayEnd = new Promise((resolve) => (answerCheck = resolve));
  await context.route(/^https:\/\/api\.zarn\.example\/api\/v1\/client\/update\?/, async (route) => {
    await checkMayEnd;
    await route.fulfill({ json: { version: "9.9.9", notes: "修复若干问题", url: packageUrl, sha256: sha256(bytes), size: bytes.length } });
  });
  let downloads = 0;
  await context.route(packageUrl, async (route) => {
    downloads += 1;
    await served;
    await route.fulfill({ body: bytes });
  });
  return { context, consoleServer, answerCheck, downloads: () => downloads };
}

// The whole console in real mode: installing would end the program mid-round.
test("立即更新 during a real run asks to stop the run first: nothing is downloaded or started until it is stopped", async (t) => {
  const { context, consoleServer, answerCheck, downloads } = await offerPackage(t);
  const view = await openConsole(context, consoleServer, { query: "?profile=page-3&slot=main" });
  const { page } = view;
  await view.enter();
  await view.emit("platform-page-snapshot", { profile: "page-3", slot: "main", snapshot: shellSnapshot({ drawn: 3497965 }) });
  await page.waitForFunction(() => document.getElementById("latest-issue").textContent === "3497965");
  await page.click("#live-mode-button");
  await view.waitForToast("已切换到真实：获得真实页面提交授权，每次提交都会核验期号、开盘状态和回执", "warning");
  await page.click("#engine-button");
  await page.waitForFunction(() => document.getElementById("engine-status").textContent === "真实运行中");
  answerCheck();
  assert.equal((await chipSettles(page)).text, "发现新版本 v9.9.9");

  await page.click("#update-status");
  await page.click("#update-install");
  await page.waitForFunction(() => !document.getElementById("update-progress").hidden);
  assert.equal(await text(page, "update-progress"), "真实运行中不能安装更新：安装会关闭程序，中断本轮真实投注。请先停止真实运行，再点“立即更新”。");
  assert.equal(await dialogOpen(page), true);
  assert.deepEqual(await page.$$eval("#update-later, #update-install", (buttons) => buttons.map((b) => b.disabled)), [false, false]);
  await view.screenshot("update-refused-real-run");
  assert.equal(downloads(), 0, "nothing downloaded");
  assert.deepEqual((await view.commands()).filter((call) => call.cmd.includes("client_update")), [], "nothing handed to the host");
  assert.equal(await page.textContent("#engine-status"), "真实运行中", "the run goes on");

  // Stopped with 急停, the same click installs.
  await page.click("#emergency-button");
  await page.click("#confirm-ok");
  await view.waitForToast("操作已完成", "success");
  await page.click("#update-install");
  await page.waitForFunction(() => document.getElementById("update-status").textContent === "更新失败，可继续使用");
  assert.equal(downloads(), 1);
  assert.deepEqual((await view.commands()).filter((call) => call.cmd.includes("client_update")).map((call) => call.cmd), ["prepare_client_update"]);
  assert.deepEqual(view.errors.map(String), []);
});

// The check at the click is not enough: the download takes a while, and a
// real run may begin meanwhile (the offer over a running rehearsal leaves the
// console in reach). The package is handed to the host only while no real
// run goes on.
test("a real run begun while the package downloads keeps the installer from starting", async (t) => {
  let releaseDownload;
  const downloadMayEnd = new Promise((resolve) => (releaseDownload = resolve));
  const { context, consoleServer, answerCheck, downloads } = await offerPackage(t, downloadMayEnd);
  const answers = Object.fromEntries(
    ["prepare_client_update", "append_client_update_chunk", "finalize_client_update", "run_client_update"].map((cmd) => [
      cmd,
      { value: cmd === "prepare_client_update" ? "/tmp/zarn-update/package" : null },
    ]),
  );
  const view = await openConsole(context, consoleServer, { query: "?profile=page-3&slot=main", answers });
  const { page } = view;
  // A rehearsal runs: the offer opens without making the console inert.
  await offerOverRunningEngine(view, answerCheck);
  await page.click("#update-status");
  await page.click("#update-install");
  await page.waitForFunction(() => document.getElementById("update-progress").textContent.startsWith("正在下载并安装更新"));

  // While the package downloads the page connects and the user goes real.
  await view.emit("platform-page-snapshot", { profile: "page-3", slot: "main", snapshot: shellSnapshot({ drawn: 3497965 }) });
  await page.waitForFunction(() => document.getElementById("latest-issue").textContent === "3497965");
  await page.click("#live-mode-button");
  await page.waitForFunction(() => document.getElementById("engine-status").textContent === "真实运行中");
  releaseDownload();
  await page.waitForFunction(() => !document.getElementById("update-status").textContent.startsWith("更新安装中"));
  assert.equal(downloads(), 1);
  const handed = (await view.commands()).filter((call) => call.cmd.includes("client_update")).map((call) => call.cmd);
  assert.equal(handed.includes("run_client_update"), false, "the installer is not started during a real run");
  assert.equal(await page.textContent("#update-status"), "更新失败，可继续使用");
  assert.equal(
    await text(page, "update-progress"),
    "更新失败：真实运行中不能安装更新：安装会关闭程序，中断本轮真实投注。请先停止真实运行，再点“立即更新”。" + FAILURE_TAIL,
  );
  await view.screenshot("update-refused-real-run-begun-meanwhile");
  assert.equal(await page.textContent("#engine-status"), "真实运行中", "the run goes on");
  assert.deepEqual(view.errors.map(String), []);
});
