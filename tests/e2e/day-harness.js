// The setting of a user's day with the real program: the fake back-end
// behind the test network (the console's own service address reaches it),
// the program on its own display, and a driver that clicks and types.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { startFakeBackend } from "../fixtures/fake-backend/server.js";
import { DEFAULT_SERVER_BASE_URL } from "../../src/ui/console-settings.js";
import { startProgram } from "./program-harness.js";
import { startTestProxy } from "./test-proxy.js";
import { userDriver } from "./user-driver.js";

export const CONSOLE_TITLE = /^Zarn策略控制台 v/;
export const SCREENSHOTS = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../../build/screenshots");

// Starts the back-end and the test network; `program(options)` then starts
// the program in it. stop() ends all.
export async function startDayNetwork(backendOptions = {}) {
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

// What a window manager does when the user clicks into a window: raise it
// and give it the keyboard.
export function bringToFront(run, user, name) {
  const window = user.xWindow(name);
  run.xdotool("windowraise", window);
  run.xdotool("windowfocus", "--sync", window);
}

// Clicks the field and types over what it holds. The web view takes the
// keyboard a moment after the click and drops the keys before that, so the
// user looks at the field and types again when it is not what they typed.
export async function typeInto(run, user, name, selector, text) {
  for (let attempt = 1; ; attempt += 1) {
    bringToFront(run, user, name);
    await user.click(name, selector);
    await pause(300);
    user.key("ctrl+a");
    run.xdotool("type", "--delay", "15", text);
    const typed = await user.waitFor(async () => (await user.valueOf(name, selector)) === text, `${text} in ${selector}`, 1500).catch(() => false);
    if (typed) return;
    if (attempt >= 4) throw new Error(`${text} never arrived in ${selector} of ${name}`);
  }
}
