// Platform windows in the real program on a display of its own, against the
// fake betting platform on 127.0.0.1: a window opened by a command of the
// console window, a login typed by hand (real X input), snapshots arriving in
// the console window, the login kept across a restart, the focus left where
// the user is, the page-4 login redirect, and a calibration pick from a real
// click but not from a scripted one.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { startFakePlatform } from "../fixtures/fake-platform/server.js";
import { startProgram } from "./program-harness.js";
import { topWindows, waitFor, windowByTitle } from "./x-display.js";

const CONSOLE_TITLE_START = "Zarn策略控制台 v";
let platform;
let home;
let run;

const pageWith = (open, pick) =>
  `e2e/platform.html?open=${encodeURIComponent(JSON.stringify(open))}` +
  (pick ? `&pick=${encodeURIComponent(JSON.stringify(pick))}` : "");
const page4 = () => ({ profile: "page-4", slot: "main", loginUrl: platform.url, title: "四号" });
const snapshotOf = (profile, test) => (report) =>
  report.snapshot?.profile === profile && report.snapshot.slot === "main" && test(report.snapshot.snapshot);
const consoleWindow = () =>
  waitFor(() => topWindows(run.display()).find((w) => w.title.startsWith(CONSOLE_TITLE_START))?.id, "the console window");

before(async () => {
  platform = await startFakePlatform({ loginCookieMaxAgeSeconds: 3600, pagePollMs: 500 });
  home = mkdtempSync(path.join(os.tmpdir(), "zarn-e2e-"));
});

after(async () => {
  await run?.stop();
  await platform?.stop();
  if (home) rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

test("a command of the console window opens one platform window, shown at its first load", async () => {
  run = startProgram({ home, page: pageWith([page4()]) });
  const opened = await run.nextReport((r) => r.opened === "page-4");
  assert.deepEqual(opened.first, {
    ok: true,
    value: { focused: false, label: "platform-page-4-main", manual: true, opened: true },
  });
  assert.equal(opened.second.ok, true, "a second quick open is no error");
  const login = await run.nextReport(
    snapshotOf("page-4", (s) => s.url === platform.urls.legacyLogin && s.loginState === "login-required"),
  );
  const started = run.reports.find(snapshotOf("page-4", (s) => s.phase === "started"));
  assert.equal(started.snapshot.snapshot.url, `${platform.url}/index.html`, "page-4's entry path");
  assert.ok(run.reports.indexOf(started) < run.reports.indexOf(login));
  assert.ok(windowByTitle(run.display(), "Zarn 人工登录 - 四号"), "one window with the title");
  assert.equal(topWindows(run.display()).filter((w) => w.title === "Zarn 人工登录 - 四号").length, 1);
  const folder = path.join(home, "data/com.tavix.zarn.unified.desktop/account-sessions/page-4/main");
  assert.ok(existsSync(folder), "the slot's own data folder");
});

test("the user logs in by hand and snapshots keep reaching the console window", async () => {
  const window = windowByTitle(run.display(), "Zarn 人工登录 - 四号");
  run.xdotool("mousemove", "--window", window, "600", "500");
  run.xdotool("click", "1");
  run.xdotool("key", "Tab");
  run.xdotool("type", "demo");
  run.xdotool("key", "Tab");
  run.xdotool("type", "demo-pass");
  run.xdotool("key", "Return");
  const loggedIn = await run.nextReport(
    snapshotOf("page-4", (s) => s.url === platform.urls.legacy && s.loginState === "logged-in"),
  );
  const from = run.reports.indexOf(loggedIn);
  await waitFor(() => run.reports.slice(from).filter(snapshotOf("page-4", (s) => s.loginState === "logged-in")).length >= 4,
    "three more snapshots of the logged-in page");
  const later = run.reports.slice(from).filter(snapshotOf("page-4", () => true));
  assert.ok(!later.some((r) => r.snapshot.snapshot.phase === "started"), "no page load: the poller sends them");
  assert.ok(later.every((r) => r.snapshot.snapshot.account?.balance === 1000), JSON.stringify(later.at(-1)));
});

test("the login is still there after a restart", async () => {
  await run.stop();
  const cookies = path.join(home, "data/com.tavix.zarn.unified.desktop/account-sessions/page-4/main/cookies.sqlite");
  assert.ok(existsSync(cookies), "cookies are kept on disk");
  const calibration = { profile: "page-1", slot: "main", loginUrl: platform.urls.calibration, title: "校准" };
  run = startProgram({
    home,
    page: pageWith([page4(), calibration], { profile: "page-1", slot: "main", role: " send " }),
  });
  const loggedIn = await run.nextReport(snapshotOf("page-4", (s) => s.loginState === "logged-in"));
  assert.equal(loggedIn.snapshot.snapshot.url, platform.urls.legacy);
  const pages = run.reports.filter(snapshotOf("page-4", (s) => s.phase === "finished")).map((r) => r.snapshot.snapshot.url);
  assert.ok(!pages.includes(platform.urls.legacyLogin), "no detour through the login page");
});

test("a calibration pick comes from the user's click, never from the page's own clicks", async () => {
  const answer = await run.nextReport((r) => "pickAnswer" in r);
  assert.deepEqual(answer.pickAnswer, { ok: true, value: { profile: "page-1", role: "send", slot: "main", started: true } });
  const calibrationSnapshots = () => run.reports.filter(snapshotOf("page-1", (s) => s.phase === "finished"));
  const clicks = (report) => Number(/scripted clicks: (\d+)/.exec(report.snapshot.snapshot.bodyText)?.[1]);
  const before = calibrationSnapshots();
  assert.match(before[0].snapshot.snapshot.bodyText, /api: undefined\/undefined/, "no script API in a member page");
  assert.equal(before[0].snapshot.snapshot.selectorPick, null, "the page's own pick was never asked for");

  // The page keeps clicking its button: the clicks reach the page and none is a pick.
  const atStart = run.reports.indexOf(answer);
  const scripted = await waitFor(() => {
    const seen = run.reports.slice(atStart).filter(snapshotOf("page-1", (s) => s.phase === "finished"));
    return seen.length >= 2 && clicks(seen.at(-1)) > clicks(seen[0]) ? seen : null;
  }, "snapshots while the page clicks");
  assert.ok(scripted.every((r) => r.snapshot.snapshot.selectorPick === null));

  const window = windowByTitle(run.display(), "Zarn 人工登录 - 校准");
  // What a window manager does when the user clicks into a window: raise it and give it the focus.
  run.xdotool("windowraise", window);
  run.xdotool("windowfocus", "--sync", window);
  run.xdotool("mousemove", "--window", window, "600", "600");
  run.xdotool("click", "1");
  const picked = await run.nextReport(snapshotOf("page-1", (s) => s.selectorPick !== null && s.selectorPick !== undefined));
  assert.equal(picked.snapshot.snapshot.selectorPick.role, "send");
  assert.equal(picked.snapshot.snapshot.selectorPick.selector, "#real-target");
  const afterPick = await run.nextReport(snapshotOf("page-1", (s) => s.phase === "finished"), run.reports.indexOf(picked) + 1);
  assert.equal(afterPick.snapshot.snapshot.selectorPick, null, "delivered once");
  assert.ok(clicks(afterPick) > clicks(picked), "the page's own clicks go on");
});

test("a later page load leaves the focus with the console; page-4 returns to its own login page", async () => {
  const consoleId = await consoleWindow();
  run.xdotool("windowfocus", "--sync", consoleId);
  const focused = await run.nextReport((r) => r.snapshot && r.focused === true, run.reports.length);
  const from = run.reports.indexOf(focused);
  platform.signOut();
  // The ended session's panel turns into a login request after a grace period.
  const redirected = await run.nextReport(
    snapshotOf("page-4", (s) => s.phase === "started" && s.url === platform.urls.legacyLogin),
    from,
  );
  const loaded = await run.nextReport(
    snapshotOf("page-4", (s) => s.phase === "finished" && s.url === platform.urls.legacyLogin),
    run.reports.indexOf(redirected),
  );
  const since = run.reports.slice(from, run.reports.indexOf(loaded) + 1);
  assert.ok(since.every((r) => r.focused === true), "the console window kept the focus");
});
