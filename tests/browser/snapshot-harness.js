// The page snapshot script as the native side evaluates it (the composed
// text as one expression) and the headless Chromium the browser suites run it in.
import { after, before } from "node:test";
import { chromium } from "playwright-core";
import { composePageScript } from "../../native/tools/compose-page-script.js";
import { startFakePlatform } from "../fixtures/fake-platform/server.js";
import { waitLimit } from "../wait-limits.js";

export const SNAPSHOT_SCRIPT = composePageScript("dom-snapshot.js");

const BROWSER_ARGS = ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync"];

// Every wait of a page (a click, a waitForFunction) gives up after Playwright's
// 30 s, stretched like every wait of the suites.
const PAGE_WAIT_MS = waitLimit(30_000);

export async function launchBrowser() {
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: BROWSER_ARGS });
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (...args) => {
    const context = await newContext(...args);
    context.setDefaultTimeout(PAGE_WAIT_MS);
    return context;
  };
  const newPage = browser.newPage.bind(browser);
  browser.newPage = async (...args) => {
    const page = await newPage(...args);
    page.context().setDefaultTimeout(PAGE_WAIT_MS);
    return page;
  };
  return browser;
}

export async function takeSnapshot(page) {
  return JSON.parse(await page.evaluate(SNAPSHOT_SCRIPT));
}

// Runs the script right after a change made to the page in the same turn, so
// the page's own polling cannot undo the change first.
export async function snapshotAfter(page, change) {
  return JSON.parse(await page.evaluate(`(() => { ${change}; return ${SNAPSHOT_SCRIPT.trim()}; })()`));
}

// Takes snapshots until one satisfies the predicate: the page fills its
// figures and the script its data cache asynchronously.
export async function snapshotWhen(page, predicate, what) {
  let last = null;
  for (const limit = Date.now() + waitLimit(10_000); Date.now() < limit; ) {
    last = await takeSnapshot(page);
    if (predicate(last)) return last;
    await page.waitForTimeout(100);
  }
  throw new Error(`no snapshot ${what}; last: ${JSON.stringify({ ...last, bodyText: last?.bodyText?.slice(0, 300) })}`);
}

// Signs in with the fake platform's demo account through its login form.
export async function signIn(page, loginUrl) {
  await page.goto(loginUrl);
  await page.fill("input[name=user]", "demo");
  await page.fill("input[name=password]", "demo-pass");
  await Promise.all([page.waitForURL((address) => !/login/i.test(address.pathname)), page.click("#loginBtn")]);
}

// One browser page for the tests of one file whose pages are set by their
// content alone: opened before them, closed after them.
export function useBlankPage() {
  const shared = { browser: null, page: null };
  before(async () => {
    shared.browser = await launchBrowser();
    shared.page = await shared.browser.newPage();
  });
  after(async () => {
    await shared.browser?.close();
  });
  return shared;
}

// A fake platform and a browser for the tests of one file: started before
// them, stopped after them. Pages come in contexts of their own, closed when
// their test ends.
export function useFakePlatform(options) {
  const fake = {
    platform: null,
    browser: null,
    async newPage(t) {
      const context = await fake.browser.newContext();
      t.after(() => context.close());
      return context.newPage();
    },
    async signedInPage(t, loginUrl) {
      const page = await fake.newPage(t);
      await signIn(page, loginUrl);
      return page;
    },
  };
  before(async () => {
    fake.platform = await startFakePlatform(options);
    fake.browser = await launchBrowser();
  });
  after(async () => {
    await fake.browser?.close();
    await fake.platform?.stop();
  });
  return fake;
}
