// The admin page-entry editor driven as an operator would, over its real
// local store, with a second page of the same origin standing in for a
// console that reads the registry.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { launchBrowser } from "./snapshot-harness.js";
import { startStaticServer } from "./static-server.js";
import { mergePlatformProfiles } from "../../src/core/platform-registry.js";

const SCREENSHOTS = fileURLToPath(new URL("../../build/screenshots/", import.meta.url));
const REGISTRY_KEY = "zarn.platform-registry.v1";
const SESSION_KEY = "zarn.admin.mock-session.v1";
const ADDRESS_REFUSED = "登录地址无效，只允许不含账号密码的 http/https 地址";
const HOSTILE = `<img src=x onerror="window.__injected=1">二号&amp;'"`;

// A page of the same origin that reports how it was opened, and one that
// listens like a console to the registry key.
const ROUTES = {
  "/target.html": { body: "<!doctype html><title>entry</title><p>entry page</p>" },
  "/console.html": {
    body: `<!doctype html><title>console</title><script>
      window.registryEvents = [];
      addEventListener("storage", (event) => { if (event.key === "${REGISTRY_KEY}") registryEvents.push(event.newValue); });
    </script>`,
  },
};

let server;
let origin;
let browser;

before(async () => {
  ({ server, origin } = await startStaticServer(ROUTES));
  browser = await launchBrowser();
  mkdirSync(SCREENSHOTS, { recursive: true });
});

after(async () => {
  await browser?.close();
  server?.close();
});

async function newContext() {
  return browser.newContext({ viewport: { width: 1440, height: 920 } });
}

async function openAdmin(context, { entry } = {}) {
  const page = await context.newPage();
  page.on("pageerror", (error) => assert.fail(`page error: ${error.message}`));
  if (entry) {
    await page.route("**/admin/admin-app.js", (route) =>
      route.fulfill({ contentType: "text/javascript", body: entry }));
  }
  await page.goto(`${origin}/admin/index.html`);
  return page;
}

async function logIn(page, name = "本地管理员") {
  await page.fill("#login-display-name", name);
  await page.click("#login-submit");
  await page.waitForSelector("#platform-rows [data-action=edit]");
}

const text = (page, selector) => page.textContent(selector);
const visible = (page, selector) => page.isVisible(selector);

// Read in the page as soon as the message shows (on a timer: a page in the
// background gets no animation frames), as a busy machine may take longer
// than the toast's time on screen to ask a second time.
async function toast(page, expected) {
  const seen = await page.waitForFunction((wanted) => {
    const element = document.getElementById("toast");
    return element.textContent === wanted && { kind: element.dataset.kind, shown: element.classList.contains("visible") };
  }, expected, { polling: 50 });
  return seen.jsonValue();
}

function rows(page) {
  return page.$$eval("#platform-rows tr", (trs) =>
    trs.map((tr) => {
      const [page, adapter, address, state, actions] = [...tr.cells];
      if (!adapter) return { only: page.textContent, span: page.colSpan };
      return {
        name: page.querySelector("strong").textContent,
        id: page.querySelector(".entry-id").textContent,
        subtitle: page.querySelector(".entry-subtitle")?.textContent ?? "",
        adapter: adapter.textContent,
        address: address.textContent,
        tooltip: address.title,
        state: state.textContent,
        canOpen: !actions.querySelector("[data-action=open]").disabled,
        buttons: [...actions.querySelectorAll("button")].map((button) => button.textContent),
      };
    }));
}

function expectedRow(profile) {
  return {
    name: profile.name,
    id: profile.id,
    subtitle: profile.subtitle,
    adapter: profile.adapterKind,
    address: profile.loginUrl ?? "未配置",
    tooltip: profile.loginUrl ?? "",
    state: profile.enabled ? "启用" : "停用",
    canOpen: Boolean(profile.loginUrl && profile.enabled),
    buttons: ["打开入口", "编辑"],
  };
}

async function editEntry(page, id, fields) {
  await page.click(`#platform-rows [data-action=edit][data-id="${id}"]`);
  assert.equal(await page.$eval("#platform-dialog", (dialog) => dialog.open), true);
  if ("subtitle" in fields) await page.fill("#platform-subtitle", fields.subtitle);
  if ("loginUrl" in fields) await page.fill("#platform-login-url", fields.loginUrl);
  if ("enabled" in fields) await page.setChecked("#platform-enabled", fields.enabled);
  await page.click("#platform-save");
}

const dialogOpen = (page) => page.$eval("#platform-dialog", (dialog) => dialog.open);
const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);

test("the display-name gate, then the six entries as the registry gives them", async (t) => {
  const context = await newContext();
  t.after(() => context.close());
  const page = await openAdmin(context);
  assert.equal(await page.title(), "Zarn 管理后台");
  assert.equal(await visible(page, "#login-screen"), true);
  assert.equal(await visible(page, "#editor"), false);
  await page.screenshot({ path: `${SCREENSHOTS}admin-login.png` });

  await page.fill("#login-display-name", "   ");
  await page.click("#login-submit");
  assert.equal(await text(page, "#login-error"), "请输入管理员显示名称");
  assert.equal(await visible(page, "#editor"), false);
  assert.equal(await stored(page, SESSION_KEY), null);

  await logIn(page, "  本地管理员 ");
  assert.deepEqual(await toast(page, "欢迎，本地管理员"), { kind: "success", shown: true });
  assert.equal(await visible(page, "#login-screen"), false);
  assert.equal(await text(page, "#login-error"), "");
  assert.equal(await text(page, "#session-label"), "本地管理员 · 管理员");
  assert.equal(await text(page, "#mode-chip"), "本地 Mock");
  assert.equal(await text(page, "#service-status"), "Mock API · 外部请求 0");
  assert.deepEqual(await page.$$eval("thead th", (cells) => cells.map((cell) => cell.textContent)),
    ["页面", "Adapter", "登录入口 / 域名", "状态", "操作"]);
  assert.deepEqual(await rows(page), mergePlatformProfiles().map(expectedRow));
  // The line above the table counts the pages it lists.
  assert.equal(mergePlatformProfiles().length, 6);
  assert.equal(await text(page, ".entries .section-line"), "六个页面使用独立 Adapter；这里只维护显示名称、人工登录入口与启用状态。");
  assert.deepEqual(JSON.parse(await stored(page, SESSION_KEY)), { displayName: "本地管理员", role: "admin", credentialsStored: false });
  // Loading the page persisted the store, and with it the whole registry.
  assert.deepEqual(JSON.parse(await stored(page, REGISTRY_KEY)), mergePlatformProfiles());
  await page.waitForFunction(() => !document.getElementById("toast").classList.contains("visible"));
  await page.screenshot({ path: `${SCREENSHOTS}admin-editor.png` });

  await page.click("#refresh-button");
  assert.deepEqual(await toast(page, "本地 Mock 数据已刷新"), { kind: "success", shown: true });

  await page.click("#logout-button");
  assert.deepEqual(await toast(page, "已退出本地 Mock 后台"), { kind: "success", shown: true });
  assert.equal(await visible(page, "#login-screen"), true);
  assert.equal(await visible(page, "#editor"), false);
  assert.equal(await page.inputValue("#login-display-name"), "");
  assert.equal(await stored(page, SESSION_KEY), null);
  await page.reload();
  assert.equal(await visible(page, "#login-screen"), true, "no session after leaving");
});

test("edits persist, show as text only, and reach a console through the registry", async (t) => {
  const context = await newContext();
  t.after(() => context.close());
  const consolePage = await context.newPage();
  await consolePage.goto(`${origin}/console.html`);
  const page = await openAdmin(context);
  await logIn(page, "甲");
  await consolePage.evaluate(() => { window.registryEvents.length = 0; });

  await editEntry(page, "page-2", { subtitle: `  ${HOSTILE} `, loginUrl: "HTTPS://Entry.Example:8443/login", enabled: false });
  assert.deepEqual(await toast(page, "页面配置已保存"), { kind: "success", shown: true });
  assert.equal(await dialogOpen(page), false);
  await page.screenshot({ path: `${SCREENSHOTS}admin-editor-edited.png` });
  await editEntry(page, "page-5", { loginUrl: "" });
  await page.waitForFunction(() => document.querySelectorAll("#platform-rows tr")[5].textContent.includes("未配置"));

  const byId = Object.fromEntries((await rows(page)).map((row) => [row.id, row]));
  assert.deepEqual(byId["page-2"], {
    ...expectedRow(mergePlatformProfiles()[2]),
    name: "entry.example:8443",
    subtitle: HOSTILE,
    address: "https://entry.example:8443/login",
    tooltip: "https://entry.example:8443/login",
    state: "停用",
    canOpen: false,
  });
  assert.deepEqual(byId["page-5"], { ...expectedRow(mergePlatformProfiles()[5]), address: "未配置", tooltip: "", canOpen: false });
  assert.equal(await page.$$eval("#platform-rows img", (images) => images.length), 0);
  assert.equal(await page.evaluate(() => window.__injected), undefined);

  // The console page got the storage events and reads the change through the registry module.
  await consolePage.waitForFunction(() => window.registryEvents.length >= 2);
  const seen = await consolePage.evaluate(async () => {
    const { loadPlatformProfiles } = await import("/core/platform-registry.js");
    return loadPlatformProfiles().map(({ id, name, subtitle, loginUrl, enabled }) => ({ id, name, subtitle, loginUrl, enabled }));
  });
  assert.deepEqual(seen[2], { id: "page-2", name: "entry.example:8443", subtitle: HOSTILE, loginUrl: "https://entry.example:8443/login", enabled: false });
  assert.deepEqual(seen[5], { id: "page-5", name: "www.zarn-five.example", subtitle: mergePlatformProfiles()[5].subtitle, loginUrl: null, enabled: true });
  assert.deepEqual(seen.filter((entry) => !["page-2", "page-5"].includes(entry.id)),
    mergePlatformProfiles().filter((p) => !["page-2", "page-5"].includes(p.id))
      .map(({ id, name, subtitle, loginUrl, enabled }) => ({ id, name, subtitle, loginUrl, enabled })));

  // Reopening the page shows the editor at once, with the saved name and the kept entries.
  await page.reload();
  await page.waitForSelector("#platform-rows [data-action=edit]");
  assert.equal(await visible(page, "#login-screen"), false);
  assert.equal(await text(page, "#session-label"), "甲 · 管理员");
  const reloaded = Object.fromEntries((await rows(page)).map((row) => [row.id, row]));
  assert.deepEqual([reloaded["page-2"], reloaded["page-5"]], [byId["page-2"], byId["page-5"]]);
});

test("a refused address keeps the dialog open and stores nothing; the dialog closes by its controls", async (t) => {
  const context = await newContext();
  t.after(() => context.close());
  const page = await openAdmin(context);
  await logIn(page);
  const registryBefore = await stored(page, REGISTRY_KEY);

  for (const loginUrl of ["ftp://files.zarn.example/", "https://user:secret@zarn.example/"]) {
    await page.evaluate(() => { document.getElementById("toast").textContent = ""; });
    await editEntry(page, "page-3", { subtitle: "不会保存", loginUrl, enabled: false });
    assert.deepEqual(await toast(page, ADDRESS_REFUSED), { kind: "error", shown: true }, loginUrl);
    assert.equal(await dialogOpen(page), true, loginUrl);
    assert.equal(await page.inputValue("#platform-login-url"), loginUrl, "the operator's input stays to be corrected");
    assert.equal(await page.isEnabled("#platform-save"), true);
    await page.screenshot({ path: `${SCREENSHOTS}admin-edit-refused.png` });
    await page.keyboard.press("Escape");
    assert.equal(await dialogOpen(page), false);
  }

  // A bare host name is stopped by the address field itself, before the store.
  await editEntry(page, "page-3", { loginUrl: "zarn.example" });
  assert.equal(await dialogOpen(page), true);
  assert.equal(await page.$eval("#platform-login-url", (input) => input.validity.valid), false);
  assert.equal(await stored(page, REGISTRY_KEY), registryBefore);
  assert.deepEqual((await rows(page))[3], expectedRow(mergePlatformProfiles()[3]));

  await page.click("#platform-dialog .dialog-actions [data-close-dialog]");
  assert.equal(await dialogOpen(page), false, "取消 closes");
  await page.click(`#platform-rows [data-action=edit][data-id="page-3"]`);
  await page.mouse.click(20, 20);
  assert.equal(await dialogOpen(page), false, "a backdrop click closes");
  await page.click(`#platform-rows [data-action=edit][data-id="page-3"]`);
  await page.click("#platform-dialog .dialog-head [data-close-dialog]");
  assert.equal(await dialogOpen(page), false, "关闭 closes");
});

test("opening an entry: a browsing context without opener, or the host's login window command", async (t) => {
  const context = await newContext();
  t.after(() => context.close());
  const page = await openAdmin(context);
  await logIn(page);
  await editEntry(page, "page-1", { loginUrl: `${origin}/target.html` });
  await toast(page, "页面配置已保存");

  const opened = toast(page, "已打开人工登录入口");
  const [popup] = await Promise.all([context.waitForEvent("page"), page.click(`[data-action=open][data-id="page-1"]`)]);
  assert.deepEqual(await opened, { kind: "success", shown: true });
  await popup.waitForLoadState();
  assert.equal(popup.url(), `${origin}/target.html`);
  assert.deepEqual(await popup.evaluate(() => [window.opener, document.referrer]), [null, ""]);

  // With the host: the command gets the entry's identity in the preview slot.
  const hosted = await context.newPage();
  await hosted.addInitScript(() => {
    window.__calls = [];
    window.__QUEND__ = {
      core: {
        invoke(cmd, args) {
          window.__calls.push([cmd, args]);
          return args.profile === "page-4" ? Promise.reject("无法打开平台窗口: 测试失败") : Promise.resolve({ opened: true });
        },
      },
    };
  });
  await hosted.goto(`${origin}/admin/index.html`);
  await hosted.waitForSelector("#platform-rows [data-action=open]");
  await hosted.click(`[data-action=open][data-id="page-3"]`);
  assert.deepEqual(await toast(hosted, "已打开人工登录入口"), { kind: "success", shown: true });
  await hosted.click(`[data-action=open][data-id="page-4"]`);
  assert.deepEqual(await toast(hosted, "无法打开平台窗口: 测试失败"), { kind: "error", shown: true });
  const page3 = mergePlatformProfiles()[3];
  assert.deepEqual(await hosted.evaluate(() => window.__calls), [
    ["open_platform_login_window", { profile: "page-3", slot: "admin-preview", loginUrl: page3.loginUrl, title: page3.name }],
    ["open_platform_login_window", { profile: "page-4", slot: "admin-preview", loginUrl: mergePlatformProfiles()[4].loginUrl, title: mergePlatformProfiles()[4].name }],
  ]);
});

// The editor over a scripted service: what a port other than the local store may answer.
const SCRIPTED_ENTRY = `
  import { startAdminEditor } from "/admin/admin-editor.js";
  import { AdminApiPort } from "/admin/api-port.js";
  const script = window.__script;
  window.__opened = [];
  window.open = (...args) => { window.__opened.push(args); return null; };
  const port = new AdminApiPort({ request: async (path, options) => {
    if (path.endsWith("/mock-session")) return { ok: true, active: script.active };
    if (path.endsWith("/mock-login")) { if (script.loginFails) throw new Error(script.loginFails); return { ok: true, displayName: options.body.displayName }; }
    if (path.endsWith("/mock-logout")) throw new Error("down");
    if (path.endsWith("/platforms")) return { ok: true, platforms: script.platforms };
    throw new Error();
  } });
  startAdminEditor({ document, port });
`;

async function scriptedAdmin(context, script, session) {
  const page = await context.newPage();
  await page.addInitScript(([value, saved, key]) => {
    window.__script = value;
    if (saved !== undefined && !sessionStorage.getItem("seeded")) {
      localStorage.setItem(key, saved);
      sessionStorage.setItem("seeded", "1");
    }
  }, [script, session, SESSION_KEY]);
  await page.route("**/admin/admin-app.js", (route) => route.fulfill({ contentType: "text/javascript", body: SCRIPTED_ENTRY }));
  await page.goto(`${origin}/admin/index.html`);
  return page;
}

test("saved sessions that are unreadable or inactive are dropped; other services' answers shown as text", async (t) => {
  const context = await newContext();
  t.after(() => context.close());
  for (const [session, active] of [["{not json", true], ["[1]", true], [JSON.stringify({ displayName: "乙" }), false]]) {
    const page = await scriptedAdmin(context, { active, platforms: [] }, session);
    await page.waitForFunction((key) => localStorage.getItem(key) === null, SESSION_KEY);
    assert.equal(await visible(page, "#login-screen"), true, session);
    await page.close();
  }

  const hostile = [
    { id: "page-1", name: "<b>粗</b>", subtitle: "<script>x</script>", adapterKind: "<i>k</i>", loginUrl: "javascript:alert(1)", enabled: true },
    { id: "page-2", name: "ok.example", subtitle: "", adapterKind: "legacy-page-2", loginUrl: "https://a:b@ok.example/", enabled: true },
  ];
  const page = await scriptedAdmin(context, { active: true, platforms: hostile, loginFails: "服务暂不可用" });
  await page.fill("#login-display-name", "丙");
  await page.click("#login-submit");
  assert.equal(await page.waitForFunction(() => document.getElementById("login-error").textContent).then(() => text(page, "#login-error")), "服务暂不可用");
  assert.equal(await page.isEnabled("#login-submit"), true);

  await page.evaluate(() => { window.__script.loginFails = ""; });
  await logIn(page, "丙");
  assert.equal(await text(page, "#service-status"), "API · 外部请求 —");
  const shown = await rows(page);
  assert.deepEqual(shown.map(({ name, subtitle, adapter, address }) => [name, subtitle, adapter, address]), [
    ["<b>粗</b>", "<script>x</script>", "<i>k</i>", "javascript:alert(1)"],
    ["ok.example", "", "legacy-page-2", "https://a:b@ok.example/"],
  ]);
  assert.equal(await page.$$eval("#platform-rows b, #platform-rows i, #platform-rows script", (found) => found.length), 0);
  // Neither address passes the registry's rule, so neither is opened.
  for (const id of ["page-1", "page-2"]) {
    await page.evaluate(() => { document.getElementById("toast").textContent = ""; });
    await page.click(`[data-action=open][data-id="${id}"]`);
    assert.deepEqual(await toast(page, "该页面没有可用登录入口"), { kind: "error", shown: true }, id);
  }
  assert.deepEqual(await page.evaluate(() => window.__opened), []);

  await page.evaluate(() => { window.__script.platforms = []; });
  await page.click("#refresh-button");
  await toast(page, "本地 Mock 数据已刷新");
  assert.deepEqual(await rows(page), [{ only: "没有页面配置", span: 5 }]);
  await page.click("#logout-button");
  await toast(page, "已退出本地 Mock 后台");
  assert.equal(await visible(page, "#login-screen"), true, "a failing logout still leaves");
});
