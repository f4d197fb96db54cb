// A user's day, the live leg on the two other page families: the admin editor
// points the legacy panel's entry and the command page's entry at the fake
// betting platform; the user switches the console to each profile with its
// page tab, opens the platform window from the live panel, logs in by hand,
// and real mode enters the strategy's plan once in that page, verifies the
// receipt and settles it at the next draw.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { startFakePlatform } from "../fixtures/fake-platform/server.js";
import { acceptAgreement, consoleDriver, SCREENSHOTS, startDayNetwork, userHands, ADMIN_WINDOW as ADMIN } from "./day-harness.js";
import { probeEnv, probeReport } from "./console-probe.js";

const ISSUE = "6300001";
const PREVIOUS = { issue: "6300000", digits: [4, 0, 7], time: "2026-12-17 10:00:00" };
const LOGIN_WINDOW = "Zarn 人工登录 - ";
// Each family logs in with an account of its own, so the two pages' orders
// for one round are never the same account's duplicates.
const FAMILIES = {
  legacy: {
    profile: "page-4",
    entry: (url) => `${url}/`,
    login: "/login.html",
    order: "/member/bet",
    source: "legacy",
    account: { user: "demo", password: "demo-pass" },
  },
  command: {
    profile: "page-1",
    entry: (url) => `${url}/command`,
    login: "/command/login",
    order: "/command/bet",
    source: "command",
    account: { user: "clerk", password: "clerk-pass" },
  },
};

let platform;
let network;
let run;
let user;
let hands;
const loginWindows = new Map();

before(async () => {
  platform = await startFakePlatform({
    pagePollMs: 500,
    accounts: Object.values(FAMILIES).map(({ account }) => ({ ...account, balance: 1000 })),
    round: { issue: ISSUE, phase: "open", countdownSeconds: 900, previous: PREVIOUS },
  });
  network = await startDayNetwork({ update: { mode: "none" } });
  run = network.program({ extraEnv: probeEnv("day-live-seed.js") });
  // Both platform windows carry the platform's host in their title: each is
  // told apart by the X window it got when it opened.
  const platformWindow = (family) => ({
    label: `platform-${FAMILIES[family].profile}-main`,
    title: ({ id, title }) =>
      title.startsWith(LOGIN_WINDOW) && (loginWindows.has(family) ? loginWindows.get(family) === id : ![...loginWindows.values()].includes(id)),
  });
  user = consoleDriver(run, { admin: ADMIN, legacy: platformWindow("legacy"), command: platformWindow("command") });
  hands = userHands(run, user);
});

after(async () => {
  await network?.stop();
  await platform?.stop();
});

async function pointEntriesAtPlatform() {
  await user.read("console", "(window.__QUEND__.core.invoke('open_admin_window', {}).catch(() => {}), true)");
  await user.waitFor(() => user.xWindow("admin"), "the admin window");
  hands.bringToFront("admin");
  await hands.typeInto("admin", "#login-display-name", "duty");
  await user.click("admin", "#login-submit");
  for (const { profile, entry } of Object.values(FAMILIES)) {
    await user.click("admin", `button[data-action="edit"][data-id="${profile}"]`);
    await hands.typeInto("admin", "#platform-login-url", entry(platform.url));
    await user.click("admin", "#platform-save");
  }
}

// The user picks the profile's page tab, opens its platform window from the
// live panel and logs in by hand.
async function switchAndLogIn(family) {
  const { profile, login, account } = FAMILIES[family];
  hands.bringToFront("console");
  await user.click("console", `#page-topbar button[data-profile="${profile}"]`);
  await user.waitFor(() => user.read("console", `!!document.querySelector('#page-topbar button.active[data-profile="${profile}"]')`), `the ${profile} tab`);
  await user.waitForText("console", "#embedded-login-domain", new URL(platform.url).host);
  await user.click("console", "#embedded-login-button");
  loginWindows.set(family, await user.waitFor(() => user.xWindow(family), `the ${family} platform window`));
  await hands.logIn(family, () => platform.requests({ method: "POST", path: login, status: 302 }).some((entry) => entry.body?.user === account.user), account);
}

// Real mode on, the engine started: the plan goes into the open round once,
// its receipt is verified, and the draw after settles it. `beforeDraw` runs
// once the plan is verified and before the round is drawn.
async function enterAndSettle(family, issue, beforeDraw = async () => {}) {
  const { source, account } = FAMILIES[family];
  await user.waitForText("console", "#round-issue", issue);
  await user.waitForText("console", "#metric-balance", /1,?000/);
  hands.bringToFront("console");
  await user.click("console", "#live-mode-button");
  await user.waitFor(() => user.read("console", "document.getElementById('live-mode-button').classList.contains('active')"), "real mode");
  await user.click("console", "#engine-button");
  await user.waitForText("console", "#engine-status", "真实运行中", 20_000).catch(async (error) => {
    const said = await user.read(
      "console",
      "[...document.querySelectorAll('#toast-stack .toast, #engine-status, #engine-stop-reason, #engine-button')].map((e) => e.textContent.trim() + (e.disabled ? ' (disabled)' : '')).join(' | ')",
    );
    throw new Error(`${error.message}; the console said: ${said}`);
  });

  const ordersOf = (round) => platform.orders({ issue: round }).filter((order) => order.source === source && order.user === account.user);
  await user.waitFor(() => ordersOf(issue).length >= 1, `the ${family} order`, 30_000);
  await user.waitForText("console", "#adapter-submit-count", "1", 30_000);
  await user.waitForText("console", "#receipt-list", "真实已核验", 30_000);
  // The receipt shows the page's own answer for the round.
  assert.match(await user.textOf("console", "#receipt-list"), new RegExp(`\\[${issue}\\]期.*组2扣2余:998`));
  const [order, ...more] = ordersOf(issue);
  assert.deepEqual(more, []);
  assert.deepEqual(order.items.map((item) => [item.pattern, item.amount]).sort(), [["5XX", 1], ["6XX", 1]]);

  mkdirSync(SCREENSHOTS, { recursive: true });
  await run.snapshot(path.join(SCREENSHOTS, `e2e-live-console-${family}.png`));
  await run.snapshot(path.join(SCREENSHOTS, `e2e-live-platform-${family}.png`), `platform-${FAMILIES[family].profile}-main`);

  // The order POSTs of this family before the draw: the plan's one.
  const posts = platform.requests({ method: "POST", path: FAMILIES[family].order, user: account.user }).length;
  await beforeDraw();
  const next = platform.drawRound({ digits: [5, 1, 1], countdownSeconds: 900 }).issue;
  await user.waitForText("console", "#metric-real-net", "+7.8", 30_000);
  assert.equal(await user.textOf("console", "#metric-total-flow"), "2.00");
  await user.waitForText("console", "#metric-balance", "1,007.8");
  assert.equal(ordersOf(issue).length, 1, "exactly one order for the plan, through receipt and settlement");
  assert.equal(posts, 1, `exactly one ${FAMILIES[family].order} POST for the plan`);
  return next;
}

// The newest events and the pending plans of a workspace as the console
// stored it: what a failing wait tells about a workspace not on screen.
async function storedWorkspaceNews(profile) {
  const key = `zarn-unified-desktop-v1:main:profile:${profile}`;
  await user.read(
    "console",
    `(window.__news = null, indexedDB.open("zarn-workspaces").onsuccess = (event) => {
      const request = event.target.result.transaction("workspaces", "readonly").objectStore("workspaces").get(${JSON.stringify(key)});
      request.onsuccess = () => {
        const state = typeof request.result === "string" ? JSON.parse(request.result) : request.result;
        const plans = Object.values(state?.offline?.runtimes ?? {}).map((runtime) => runtime?.pending && [runtime.pending.targetIssue, runtime.pending.dispatchStatus, runtime.pending.dispatchDetail]);
        window.__news = JSON.stringify({ settings: state?.offline?.settings && ["engineRunning", "liveExecutionAuthorized"].map((k) => state.offline.settings[k]), recovery: state?.recovery, plans, events: (state?.events ?? []).slice(0, 12).map((e) => [e.time, e.type, e.status, e.issue, e.detail]) });
      };
    }, true)`,
  );
  return user.waitFor(() => user.read("console", "window.__news"), "the stored workspace", 10_000).catch(() => "(unreadable)");
}

test("the legacy panel and the command page: the admin editor points both entries at the platform", async () => {
  await probeReport(run, (r) => r.probe === "seeded");
  await acceptAgreement(user);
  await pointEntriesAtPlatform();
});

let round = ISSUE;

test("real mode on the legacy panel: the plan is entered once, its receipt verified, and the next draw settles it", async () => {
  await switchAndLogIn("legacy");
  round = await enterAndSettle("legacy", round);
});

test("real mode on the command page: the plan is entered once, its receipt verified, and the next draw settles it; the legacy panel's workspace runs on in the background", async () => {
  const issue = round;
  await switchAndLogIn("command");
  // After its win the legacy panel's workspace, sent to the background
  // during its wait after the draw, enters its plan for the same round once,
  // at its first stake again. Its wait may outlast the command page's whole
  // round on a quick machine, so the round is drawn only once it is in.
  const legacyOrders = () => platform.orders({ issue }).filter((order) => order.source === "legacy");
  round = await enterAndSettle("command", issue, () =>
    user.waitFor(() => legacyOrders().length >= 1, "the legacy panel's order for the same round", 30_000).catch(async (error) => {
      throw new Error(`${error.message}; the legacy workspace said: ${await storedWorkspaceNews(FAMILIES.legacy.profile)}`);
    }),
  );
  assert.deepEqual(legacyOrders().map((order) => order.items.map((item) => [item.pattern, item.amount]).sort()), [[["5XX", 1], ["6XX", 1]]]);
  const legacyPosts = platform.requests({ method: "POST", path: FAMILIES.legacy.order }).filter((entry) => entry.body?.lttnum === issue);
  assert.equal(legacyPosts.length, 1, "one legacy order POST for the round");
});
