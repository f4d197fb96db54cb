// The backtest page in headless Chromium for the browser tests: the fake
// hosted service (which also serves the page), one browser per test file,
// pages at 1440 x 920 that never leave 127.0.0.1, sign-in through the form,
// and screenshots under build/screenshots/.
import { after, before } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { SCREENSHOT_DIR, VIEWPORT, launchBrowser } from "./console-harness.js";
import { DEMO_ACCOUNT, startFakeBacktestService } from "../fixtures/fake-backtest-service/server.js";

export { DEMO_ACCOUNT };
export const PAGE_PATH = "/backtest/index.html";

// A fresh service for each test (1,200 draws, 3498801 to 3500000, unless
// told otherwise), one browser for the file.
export function useBacktestPage() {
  const harness = { browser: null };
  before(async () => {
    harness.browser = await launchBrowser();
    mkdirSync(SCREENSHOT_DIR, { recursive: true });
  });
  after(() => harness.browser?.close());

  harness.start = async (t, options = {}) => {
    const service = await startFakeBacktestService({ count: 1200, ...options });
    t.after(() => service.stop());
    const context = await harness.browser.newContext({ viewport: VIEWPORT, locale: "zh-CN", acceptDownloads: true });
    t.after(() => context.close());
    await context.route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (route) => route.abort("internetdisconnected"));
    const page = await context.newPage();
    page.on("pageerror", (error) => assert.fail(`page error: ${error.message}`));
    return { service, page, context };
  };
  return harness;
}

export async function openPage(page, service, query = "") {
  await page.goto(`${service.origin}${PAGE_PATH}${query}`);
  await page.locator("#sign-in-screen:not([hidden]), #workbench:not([hidden])").first().waitFor();
}

export async function signIn(page, account = DEMO_ACCOUNT) {
  await page.fill("#login-phone", account.phone);
  await page.fill("#login-password", account.password);
  await page.click("#login-form button[type=submit]");
  await page.locator("#workbench").waitFor();
  await page.locator("#history-count", { hasText: "期" }).waitFor();
}

// Signed in on the page, the range filled from the service's history.
export async function signedInPage(harness, t, options) {
  const started = await harness.start(t, options);
  await openPage(started.page, started.service);
  await signIn(started.page);
  return started;
}

export const text = (page, selector) => page.locator(selector).textContent();

export async function screenshot(page, name, options = {}) {
  await page.screenshot({ path: path.join(SCREENSHOT_DIR, `${name}.png`), ...options });
}

// Resolves when the condition over the page holds; fails with what it saw.
export async function until(read, condition, what, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    last = await read();
    if (condition(last)) return last;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`timed out waiting for ${what}; last: ${JSON.stringify(last)}`);
}
