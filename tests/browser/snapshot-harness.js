// The page snapshot script as the native side evaluates it (the file's text as
// one expression) and the headless Chromium the browser suites run it in.
import { readFileSync } from "node:fs";
import { chromium } from "playwright-core";

export const SNAPSHOT_SCRIPT = readFileSync(new URL("../../native/page-scripts/dom-snapshot.js", import.meta.url), "utf8");

const BROWSER_ARGS = ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync"];

export function launchBrowser() {
  return chromium.launch({ executablePath: "/usr/bin/chromium", args: BROWSER_ARGS });
}

export async function takeSnapshot(page) {
  return JSON.parse(await page.evaluate(SNAPSHOT_SCRIPT));
}
