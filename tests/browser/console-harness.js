// The console in headless Chromium, for the screen tests: a static server for
// src/ on 127.0.0.1 (the Lucide icons served from node_modules as the build
// ships them), an optional page-level fake of the host's script API
// `__QUEND__` that records every command and can deliver events, the window
// context of a further console window, and screenshots at 1440 x 920.
import { mkdirSync } from "node:fs";
import { after, before } from "node:test";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser } from "./snapshot-harness.js";
import { startStaticServer } from "./static-server.js";

export { launchBrowser };

const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const SCREENSHOT_DIR = path.join(REPO, "build/screenshots");
export const VIEWPORT = { width: 1440, height: 920 };

// The console's files as the host serves them, and an empty page of the same
// origin for preparing storage.
export async function startConsoleServer() {
  const { server, origin } = await startStaticServer({ "/__blank.html": { body: "<!doctype html><title>blank</title>" } });
  return { origin, close: () => new Promise((done) => server.close(done)) };
}

// Runs in the page before its scripts. Answers like the native host: results
// as JSON values, failures as plain texts; a window opened once is focused
// the next time. `answers` overrides a command: {value} or {error}.
function installFakeHost({ answers }) {
  const calls = [];
  const listeners = new Map();
  const openLabels = new Set(["main"]);
  const overrides = { ...answers };
  const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const defaults = {
    accept_eula: () => ({ accepted: true, scope: "process", source: "local-mock" }),
    app_info: () => ({ build: "test", product: "zarn-unified-desktop-console", source: "native" }),
    open_profile_window: ({ profile, slot }) => {
      const label = slot === "main" ? "main" : `profile-${profile}-${slot}`;
      const opened = !openLabels.has(label);
      openLabels.add(label);
      return { focused: !opened, label, opened };
    },
  };
  window.__fakeQuend = {
    calls,
    answer(cmd, outcome) {
      overrides[cmd] = outcome;
    },
    emit(event, payload) {
      for (const handler of listeners.get(event)?.values() ?? []) handler({ event, id: 0, payload: copy(payload) });
    },
  };
  window.__QUEND__ = {
    core: {
      invoke(cmd, args = {}) {
        calls.push({ cmd, args: copy(args) });
        const override = overrides[cmd];
        if (override) return "error" in override ? Promise.reject(override.error) : Promise.resolve(copy(override.value));
        if (!defaults[cmd]) return Promise.reject(`Command ${cmd} not found`);
        return Promise.resolve(copy(defaults[cmd](args)));
      },
    },
    event: {
      listen(event, handler) {
        if (!listeners.has(event)) listeners.set(event, new Map());
        const id = Symbol(event);
        listeners.get(event).set(id, handler);
        return Promise.resolve(() => listeners.get(event).delete(id));
      },
    },
  };
}

// One console server and browser for the tests of a file, and a browser
// context of its own for each test: `const suite = useConsoleSuite()` at the
// top of the file, then `suite.server` and `await suite.fresh(t)`.
export function useConsoleSuite() {
  const suite = { server: null, browser: null };
  before(async () => {
    suite.server = await startConsoleServer();
    suite.browser = await launchBrowser();
  });
  after(async () => {
    await suite.browser?.close();
    await suite.server?.close();
  });
  suite.fresh = async (t) => {
    const context = await newConsoleContext(suite.browser);
    t.after(() => context.close());
    return context;
  };
  return suite;
}

// A browser context is one profile of storage: pages opened in it share
// IndexedDB and local storage like the console windows of one program.
// Nothing leaves 127.0.0.1: outside addresses (the back-end's update check)
// are refused as an offline network would.
export async function newConsoleContext(browser) {
  const context = await browser.newContext({ viewport: VIEWPORT, locale: "zh-CN" });
  await context.route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (route) => route.abort("internetdisconnected"));
  return context;
}

// Runs a function in a blank page of the console's origin, e.g. to put
// storage in place before the console first loads.
export async function inOrigin(context, server, fn, arg) {
  const page = await context.newPage();
  try {
    await page.goto(`${server.origin}/__blank.html`);
    return await page.evaluate(fn, arg);
  } finally {
    await page.close();
  }
}

// Opens the console document in a new page of the context.
// host: install the fake `__QUEND__`; windowContext: what the native side
// places into a further window; query: the address query of the document.
export async function openConsole(context, server, { host = true, query = "?profile=page-new-home&slot=main", windowContext = null, answers = {} } = {}) {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error));
  if (host) await page.addInitScript(installFakeHost, { answers });
  if (windowContext) {
    await page.addInitScript((value) => {
      globalThis.__ZARN_WINDOW_CONTEXT__ = value;
    }, windowContext);
  }
  await page.goto(`${server.origin}/index.html${query}`);
  return new ConsoleView(page, errors);
}

export class ConsoleView {
  constructor(page, errors) {
    this.page = page;
    this.errors = errors;
  }

  // "gate", "entering" or "entered"
  async waitForState(state) {
    await this.page.waitForFunction((wanted) => document.documentElement.dataset.consoleState === wanted, state);
  }

  // Ticks the agreement and enters, as a user does.
  async enter() {
    await this.waitForState("gate");
    await this.page.check("#eula-checkbox");
    await this.page.click("#eula-continue");
    await this.waitForState("entered");
  }

  commands(name) {
    return this.page.evaluate((cmd) => window.__fakeQuend.calls.filter((call) => !cmd || call.cmd === cmd), name ?? null);
  }

  answer(cmd, outcome) {
    return this.page.evaluate(([name, value]) => window.__fakeQuend.answer(name, value), [cmd, outcome]);
  }

  emit(event, payload) {
    return this.page.evaluate(([name, value]) => window.__fakeQuend.emit(name, value), [event, payload]);
  }

  // The toasts shown now, as {level, text}.
  toasts() {
    return this.page.$$eval("#toast-stack .toast", (nodes) => nodes.map((node) => ({ level: node.dataset.level, text: node.textContent })));
  }

  async waitForToast(text, level) {
    await this.page.waitForFunction(
      ([wanted, tone]) =>
        [...document.querySelectorAll("#toast-stack .toast")].some(
          (node) => node.textContent === wanted && (!tone || node.dataset.level === tone),
        ),
      [text, level ?? null],
    );
  }

  // The stored workspace of a profile and slot, read straight from IndexedDB.
  storedWorkspace(slot, profileId) {
    return this.page.evaluate(async (key) => {
      const { IndexedDbStorage } = await import("/core/profile-store.js");
      return (await new IndexedDbStorage({ legacyStorage: null }).read(key)) ?? null;
    }, `zarn-unified-desktop-v1:${slot}:profile:${profileId}`);
  }

  async screenshot(name) {
    mkdirSync(SCREENSHOT_DIR, { recursive: true });
    const file = path.join(SCREENSHOT_DIR, `${name}.png`);
    await this.page.screenshot({ path: file });
    return file;
  }
}
