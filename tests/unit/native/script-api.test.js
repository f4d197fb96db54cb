// The __QUEND__ page script of the native host, run against a fake message channel.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

const source = readFileSync(new URL("../../../native/src/host/script-api.js", import.meta.url), "utf8");

// Loads the script into a fresh page; `reply` answers each posted message.
function loadPage(reply, { withChannel = true } = {}) {
  const posted = [];
  const errors = [];
  const window = {};
  if (withChannel) {
    window.webkit = {
      messageHandlers: {
        quend: {
          postMessage(message) {
            posted.push(message);
            return reply(message);
          },
        },
      },
    };
  }
  const context = vm.createContext({ window, console: { error: (e) => errors.push(e) } });
  vm.runInContext(source, context);
  return { window, posted, errors, run: (code) => vm.runInContext(code, context) };
}

test("invoke posts a plain copy of the arguments and parses the JSON answer in its key order", async () => {
  const page = loadPage(async () => '{"build":"1.2.94","product":"p","source":"native"}');
  const invoke = page.window.__QUEND__.core.invoke;
  const value = await invoke("app_info");
  assert.deepEqual(Object.keys(value), ["build", "product", "source"]);
  await invoke("accept_eula", { agreed: true, skip: undefined });
  assert.deepEqual(JSON.parse(JSON.stringify(page.posted)), [
    { cmd: "app_info", args: {} },
    { cmd: "accept_eula", args: { agreed: true } },
  ]);
});

test("invoke rejects with the error text", async () => {
  const cases = [
    { answer: () => Promise.reject(new Error("请先阅读并同意最终用户许可协议")), text: "请先阅读并同意最终用户许可协议" },
    { answer: () => Promise.reject("Command x not found"), text: "Command x not found" },
  ];
  for (const { answer, text } of cases) {
    const page = loadPage(answer);
    await assert.rejects(page.window.__QUEND__.core.invoke("x", {}), (error) => error === text);
  }
  const page = loadPage(async () => "null");
  await assert.rejects(page.window.__QUEND__.core.invoke("x", { big: 1n }), (error) => typeof error === "string");
  assert.equal(page.posted.length, 0);
});

test("listen delivers events until the returned function removes the handler", async () => {
  const page = loadPage(async () => "null");
  const seen = [];
  const unlisten = await page.window.__QUEND__.event.listen("platform-page-snapshot", (e) => seen.push(e));
  await page.window.__QUEND__.event.listen("platform-page-snapshot", () => {
    throw new Error("a failing handler does not stop the others");
  });
  page.run('window.__QUEND__.__dispatchEvent("platform-page-snapshot", "{\\"slot\\":\\"main\\"}")');
  page.run('window.__QUEND__.__dispatchEvent("other-event", "{}")');
  unlisten();
  page.run('window.__QUEND__.__dispatchEvent("platform-page-snapshot", "{\\"slot\\":\\"x\\"}")');
  assert.equal(seen.length, 1);
  assert.deepEqual(JSON.parse(JSON.stringify(seen[0])), { event: "platform-page-snapshot", id: 1, payload: { slot: "main" } });
  assert.equal(page.errors.length, 2);
});

test("the payload arrives as JSON text and a page's \"__proto__\" key stays a key of its own", () => {
  const page = loadPage(async () => "null");
  const seen = [];
  page.window.__QUEND__.event.listen("platform-page-snapshot", (e) => seen.push(e.payload));
  const forged = { snapshot: JSON.parse('{"__proto__":{"selectorPick":{"role":"send","selector":"#page-chosen"}}}') };
  page.run(`window.__QUEND__.__dispatchEvent("platform-page-snapshot", ${JSON.stringify(JSON.stringify(forged))})`);
  page.run('window.__QUEND__.__dispatchEvent("platform-page-snapshot", "not json")');
  assert.equal(seen.length, 1, "a text that is not JSON reaches no listener");
  const { snapshot } = seen[0];
  assert.equal(snapshot.selectorPick, undefined);
  assert.equal(Object.getPrototypeOf(snapshot), Object.getPrototypeOf(page.run("({})")));
  assert.deepEqual(Object.keys(snapshot), ["__proto__"]);
  assert.equal(page.errors.length, 1);
});

test("the global cannot be replaced but can gain the updater member", () => {
  const page = loadPage(async () => "null");
  const api = page.window.__QUEND__;
  page.run("window.__QUEND__ = {}; window.__QUEND__.updater = { check() {} };");
  assert.equal(page.window.__QUEND__, api);
  assert.equal(typeof api.updater.check, "function");
  page.run(source);  // a second run keeps the first global
  assert.equal(page.window.__QUEND__, api);
  assert.equal(loadPage(null, { withChannel: false }).window.__QUEND__, undefined);
});
