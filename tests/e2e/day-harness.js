// The setting of a user's day with the real program: the fake back-end
// behind the test network (the console's own service address reaches it),
// the program on its own display, and a driver that clicks and types.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { startFakeBackend } from "../fixtures/fake-backend/server.js";
import { DEFAULT_SERVER_BASE_URL } from "../../src/ui/console-settings.js";
import { startProgram } from "./program-harness.js";
import { startTestProxy } from "./test-proxy.js";
import { userDriver } from "./user-driver.js";
import { waitLimit } from "../wait-limits.js";

export const CONSOLE_TITLE = /^Zarn策略控制台 v/;
export const SCREENSHOTS = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../../build/screenshots");
mkdirSync(SCREENSHOTS, { recursive: true });

// Starts the back-end and the test network; `program(options)` then starts
// the program in it. stop() ends all. The day says which update answer it
// needs (`update`): a newer version puts the update offer over the console.
export async function startDayNetwork(backendOptions = {}) {
  if (!backendOptions.update) throw new Error("startDayNetwork: give the update answer of this day (update: {mode: ...})");
  const backend = await startFakeBackend(backendOptions);
  const serviceHost = new URL(DEFAULT_SERVER_BASE_URL).hostname;
  const proxy = await startTestProxy({ [serviceHost]: Number(new URL(backend.url).port) });
  const programs = [];
  const folder = mkdtempSync(path.join(os.tmpdir(), "zarn-day-"));
  const certificate = path.join(folder, "test-service.pem");
  writeFileSync(certificate, backend.ca);

  function program(options = {}) {
    const run = startProgram({
      ...options,
      extraEnv: {
        ZARN_E2E_PROXY: proxy.url,
        ZARN_E2E_TLS_CERTIFICATE: certificate,
        ZARN_E2E_TLS_HOSTS: `${serviceHost},127.0.0.1`,
        ...(options.extraEnv ?? {}),
      },
    });
    programs.push(run);
    return run;
  }

  async function stop() {
    for (const run of programs) await run.stop().catch(() => {});
    await proxy.stop();
    await backend.stop();
    rmSync(folder, { recursive: true, force: true });
  }
  return { backend, proxy, program, stop };
}

// The driver of the console window (and of other windows named later).
// The admin window, and the platform window of page-new-home in the main slot.
export const ADMIN_WINDOW = { label: "admin", title: "Zarn 管理后台 · 本地 Mock" };
export const SHELL_PLATFORM_WINDOW = { label: "platform-page-new-home-main", title: /^Zarn 人工登录 - / };

export function consoleDriver(run, windows = {}) {
  return userDriver(run, { console: { label: "main", title: CONSOLE_TITLE }, ...windows });
}

export const consoleState = (driver) =>
  driver.read("console", "document.documentElement.dataset.consoleState || null");

// The first start as the user meets it: the gate, the agreement ticked and accepted.
export async function acceptAgreement(driver) {
  await driver.waitFor(async () => (await consoleState(driver)) === "gate", "the start gate");
  await driver.click("console", "#eula-checkbox");
  await driver.click("console", "#eula-continue");
  await driver.waitFor(async () => (await consoleState(driver)) === "entered", "the console after the gate");
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The user's hands on the program's windows: what a window manager does when
// they click into a window, typing into a field, and the login typed into a
// platform window.
export function userHands(run, driver) {
  function bringToFront(name) {
    const window = driver.xWindow(name);
    run.xdotool("windowraise", window);
    run.xdotool("windowfocus", "--sync", window);
  }

  // Clicks the field and types over what it holds. The web view takes the
  // keyboard a moment after the click and drops the keys before that, so the
  // user looks at the field and types again when it is not what they typed.
  async function typeInto(name, selector, text) {
    for (let attempt = 1; ; attempt += 1) {
      bringToFront(name);
      await driver.click(name, selector);
      await pause(300);
      driver.key("ctrl+a");
      run.xdotool("type", "--delay", "15", text);
      const typed = await driver
        .waitFor(async () => (await driver.valueOf(name, selector)) === text, `${text} in ${selector}`, 1500)
        .catch(() => false);
      if (typed) return;
      if (attempt >= 4) throw new Error(`${text} never arrived in ${selector} of ${name}`);
    }
  }

  // Types the login into the platform window and presses Enter; tried again
  // when the keys went nowhere (the window may still be on its way to the
  // front). `signedIn()` tells when the platform took it.
  async function logIn(name, signedIn, account = { user: "demo", password: "demo-pass" }) {
    await driver.waitFor(() => driver.xWindow(name), `the ${name} window`);
    await driver.waitFor(() => driver.exists(name, "input[type=password]"), `the login form in ${name}`);
    for (let attempt = 1; !signedIn(); attempt += 1) {
      if (attempt > 3) throw new Error(`the login typed into ${name} never arrived`);
      bringToFront(name);
      await typeInto(name, "input[name=user], input[type=text]", account.user);
      await typeInto(name, "input[type=password]", account.password);
      driver.key("Return");
      const until = Date.now() + waitLimit(10000);
      while (!signedIn() && Date.now() < until) await pause(200);
    }
  }

  return { bringToFront, typeInto, logIn };
}
