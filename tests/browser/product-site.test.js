// The product web page as a visitor meets it: the usage-consent gate, the
// site behind it, and the files published with it.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { launchBrowser } from "./snapshot-harness.js";
import { startStaticServer } from "./static-server.js";
import { APP_BUILD_VERSION } from "../../src/shared/version.js";
import { PLATFORM_PROFILE_IDS } from "../../src/core/platform-registry.js";

const ROOT = fileURLToPath(new URL("../../", import.meta.url));
const SCREENSHOTS = `${ROOT}build/screenshots/`;
const CONSENT_KEY = "zarn.website.usage-consent.v1";
const INSTALLER = `/downloads/Zarn-Strategy-Console-${APP_BUILD_VERSION}-Windows.exe`;

let server;
let origin;
let browser;

before(async () => {
  ({ server, origin } = await startStaticServer());
  browser = await launchBrowser();
  mkdirSync(SCREENSHOTS, { recursive: true });
});

after(async () => {
  await browser?.close();
  server?.close();
});

// A visitor's tab. The page's query says how its browser behaves:
// close=refuse makes closing the window throw; storage=calls makes every
// storage call throw, storage=reach makes reaching the storage throw.
async function visitor(t) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 920 } });
  t.after(() => context.close());
  const page = await context.newPage();
  page.on("pageerror", (error) => assert.fail(`page error: ${error.message}`));
  await page.addInitScript(() => {
    const query = new URLSearchParams(location.search);
    const denied = () => { throw new DOMException("denied", "SecurityError"); };
    window.__closeCalls = 0;
    window.close = () => {
      window.__closeCalls += 1;
      if (query.get("close") === "refuse") throw new Error("Scripts may not close windows that were not opened by script.");
    };
    if (query.get("storage") === "calls") Storage.prototype.getItem = Storage.prototype.setItem = denied;
    if (query.get("storage") === "reach") Object.defineProperty(window, "localStorage", { get: denied });
  });
  return page;
}

async function visit(page, query = "") {
  await page.goto(`${origin}/site/index.html${query}`);
  return page;
}

async function storeConsent(page, value) {
  await page.evaluate(([key, stored]) => {
    if (stored === null) localStorage.removeItem(key);
    else localStorage.setItem(key, stored);
  }, [CONSENT_KEY, value]);
}

// What a visitor sees: computed visibility, not the attribute alone.
const shown = (page) =>
  page.evaluate(() => ({
    gate: document.getElementById("consent-gate")?.checkVisibility() ?? null,
    site: document.getElementById("site-content")?.checkVisibility() ?? null,
  }));
const consent = (page) => page.evaluate((key) => localStorage.getItem(key), CONSENT_KEY);

test("the gate until acceptance, remembered acceptance, and the notice shown again on request", async (t) => {
  const page = await visit(await visitor(t));
  assert.equal(await page.title(), "Zarn策略控制台 Windows 桌面版");
  assert.deepEqual(await page.evaluate(() => [
    document.documentElement.lang,
    document.querySelector("meta[name=description]").content,
    document.querySelector("link[rel=icon]").getAttribute("href"),
    [...document.querySelectorAll("link[rel=stylesheet]")].map((link) => link.getAttribute("href")),
  ]), ["zh-CN", "Zarn策略控制台 Windows 桌面版：用于合法娱乐积分研究、统计分析与策略演练。", "/assets/icons/app-za.svg",
    ["/site/site.css", "/site/site-overrides.css"]]);
  assert.deepEqual(await shown(page), { gate: true, site: false });
  assert.deepEqual(await page.evaluate(() => {
    const gate = document.getElementById("consent-gate");
    return [gate.getAttribute("role"), gate.getAttribute("aria-modal"), document.getElementById(gate.getAttribute("aria-labelledby")).textContent,
      [...gate.querySelectorAll(".notice-box p")].length, document.getElementById("consent-accept").textContent,
      document.getElementById("consent-decline").textContent];
  }), ["dialog", "true", "先阅读使用须知", 4, "我已阅读并同意，进入官网", "不同意，退出"]);
  await page.screenshot({ path: `${SCREENSHOTS}site-gate.png` });

  await page.click("#consent-accept");
  assert.deepEqual(await shown(page), { gate: false, site: true });
  assert.equal(await consent(page), "accepted");
  assert.equal(await page.textContent(".hero h1"), "把策略研究，放进一个清楚、可核验的工作台。");
  assert.deepEqual(await page.$$eval(".site-nav a", (links) => links.map((a) => [a.textContent, a.getAttribute("href")])),
    [["功能", "#features"], ["使用流程", "#workflow"], ["使用须知", "#notice"]]);
  await page.screenshot({ path: `${SCREENSHOTS}site.png` });

  await page.reload();
  assert.deepEqual(await shown(page), { gate: false, site: true }, "a later visit skips the gate");

  await page.click("#reopen-consent");
  assert.deepEqual(await shown(page), { gate: true, site: false });
  assert.equal(await consent(page), "accepted", "showing the notice again withdraws nothing");
  await page.click("#consent-accept");
  assert.deepEqual(await shown(page), { gate: false, site: true });
});

test("only the exact stored value counts as consent", async (t) => {
  const page = await visit(await visitor(t));
  for (const value of ["accepted ", "ACCEPTED", "true", "", "\"accepted\""]) {
    await storeConsent(page, value);
    await page.reload();
    assert.deepEqual(await shown(page), { gate: true, site: false }, JSON.stringify(value));
  }
});

test("declining leaves only the exit notice and the stored consent as it was", async (t) => {
  const page = await visitor(t);
  for (const [stored, query] of [[null, ""], ["declined-earlier", "?close=refuse"]]) {
    await visit(page);
    await storeConsent(page, stored);
    await visit(page, query);
    await page.click("#consent-decline");
    assert.deepEqual(await page.evaluate(() => ({
      children: [...document.body.children].map((child) => child.className),
      text: [...document.querySelectorAll(".declined > *")].map((child) => child.textContent),
      closeCalls: window.__closeCalls,
    })), { children: ["declined"], text: ["ZA", "已退出", "你未同意使用须知，官网内容不会继续显示。"], closeCalls: 1 });
    assert.equal(await consent(page), stored);
    if (query) await page.screenshot({ path: `${SCREENSHOTS}site-declined.png` });
  }
});

test("storage that throws shows the gate and still lets the visitor in", async (t) => {
  const page = await visitor(t);
  for (const query of ["?storage=calls", "?storage=reach"]) {
    await visit(page, query);
    assert.deepEqual(await shown(page), { gate: true, site: false }, query);
    await page.click("#consent-accept");
    assert.deepEqual(await shown(page), { gate: false, site: true }, query);
  }
});

test("the download link, the read-me beside it and the publication manifest agree", async (t) => {
  const page = await visit(await visitor(t));
  await storeConsent(page, "accepted");
  await page.reload();
  assert.deepEqual(await page.$eval("#download-link", (link) => [link.textContent, link.getAttribute("href"), link.hasAttribute("download")]),
    ["下载 Windows 桌面版", INSTALLER, true]);
  assert.equal(await page.textContent(".download-note"), `v${APP_BUILD_VERSION} · 更新于 2026-11-08`);
  assert.equal(await page.textContent(".release-version"), APP_BUILD_VERSION);

  const readMe = await page.evaluate(() => fetch("/downloads/RELEASE-README.txt").then((r) => r.text()));
  assert.equal(readMe.trim(), `请将正式签名的 Windows 安装程序上传为 ${INSTALLER.split("/").pop()} 后再开放下载。`);
  assert.deepEqual(readdirSync(`${ROOT}src/downloads`), ["RELEASE-README.txt"], "the installer itself is not shipped");

  const manifest = await page.evaluate(() => fetch("/BUILD-MANIFEST.json").then((r) => r.json()));
  assert.deepEqual(manifest, {
    product: "zarn-unified-desktop-console",
    source: "local-mock",
    routes: { workspace: "/workspace", website: "/", backtest: "/backtest", admin: "/admin", downloads: "/downloads/", apiNamespace: "/api/v1" },
    website: { source: "src/site", consent: `localStorage:${CONSENT_KEY}`, releaseArtifact: INSTALLER },
    apiPort: "src/admin/api-port.js",
    adminApiComposition: "src/admin/mock-api-port.js",
    profiles: [...PLATFORM_PROFILE_IDS],
  });
  for (const path of [manifest.apiPort, manifest.adminApiComposition, `${manifest.website.source}/index.html`]) {
    assert.ok(existsSync(`${ROOT}${path}`), path);
  }
  assert.match(readFileSync(`${ROOT}src/site/site.js`, "utf8"), new RegExp(manifest.website.consent.split(":")[1].replaceAll(".", "\\.")));
});
