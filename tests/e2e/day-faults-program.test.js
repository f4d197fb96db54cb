// A user's day in real mode when the program side fails while an order is on
// its way: the platform page is reloaded, its window is closed, the program
// is killed and started again. Each time the platform holds the order POST a
// while, the fault strikes while it is in flight, and then: at most one POST
// for the plan, the plan stays visible and waits in review until the
// read-only order list proves it, and the draw settles it as a proven order.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { startFakePlatform } from "../fixtures/fake-platform/server.js";
import { acceptAgreement, consoleDriver, consoleState, SCREENSHOTS, startDayNetwork, ADMIN_WINDOW as ADMIN, SHELL_PLATFORM_WINDOW as PLATFORM } from "./day-harness.js";
import { probeEnv, probeReport } from "./console-probe.js";
import { createHome, removeHome } from "./program-harness.js";
import { liveDayHands, waitForOrderPost } from "./live-day.js";

const ISSUE = "6300001";
const PREVIOUS = { issue: "6300000", digits: [4, 0, 7], time: "2026-12-17 10:00:00" };
// How long the platform holds the order before it books it.
const HOLD_MS = 12000;
const REVIEW = "待核对";

let platform;
let network;
let home;
let run;
let user;
let hands;
let bringToFront;
let typeInto;
const rounds = [];

function startConsole() {
  run = network.program({ home, extraEnv: probeEnv("day-live-seed.js") });
  user = consoleDriver(run, { admin: ADMIN, platform: PLATFORM });
  ({ bringToFront, typeInto } = hands = liveDayHands(run, user));
}

before(async () => {
  platform = await startFakePlatform({
    pagePollMs: 500,
    round: { issue: ISSUE, phase: "open", countdownSeconds: 900, previous: PREVIOUS },
  });
  network = await startDayNetwork({ update: { mode: "none" } });
  home = createHome();
  startConsole();
});

after(async () => {
  await network?.stop();
  await platform?.stop();
  if (home) removeHome(home);
});

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const loginsSoFar = () => platform.requests({ method: "POST", path: "/Entry/login", status: 302 }).length;

// Opens the platform window from the live panel; the user logs in by hand
// when the page asks for it.
async function openPlatformWindow() {
  const logins = loginsSoFar();
  bringToFront("console");
  await user.click("console", "#embedded-login-button");
  await user.waitFor(() => user.xWindow("platform"), "the platform window");
  const form = await user
    .waitFor(async () => ((await user.exists("platform", "input[type=password]")) ? "form" : (await user.exists("platform", "#WS_side_account")) ? "shell" : null), "the platform page")
    .catch(() => null);
  if (form !== "form") return;
  for (let attempt = 1; loginsSoFar() === logins; attempt += 1) {
    assert.ok(attempt <= 3, "the login typed into the platform window never arrived");
    bringToFront("platform");
    await typeInto("platform", "input[name=user], input[type=text]", "demo");
    await typeInto("platform", "input[type=password]", "demo-pass");
    user.key("Return");
    const until = Date.now() + 10000;
    while (loginsSoFar() === logins && Date.now() < until) await pause(200);
  }
}

// What a window manager sends when the user clicks a window's close button.
function closeByWindowManager(name) {
  const window = Number.parseInt(user.xWindow(name), 10);
  const { DISPLAY, XAUTHORITY } = run.display();
  const script = `
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
class Event(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]
d = x.XOpenDisplay(None)
if not d: sys.exit(2)
w = int(sys.argv[1])
e = Event(type=33, window=w, message_type=x.XInternAtom(d, b"WM_PROTOCOLS", 0), format=32)
e.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
x.XSendEvent(d, w, 0, 0, ctypes.byref(e))
x.XFlush(d)
`;
  const sent = spawnSync("python3", ["-c", script, String(window)], { env: { PATH: process.env.PATH, DISPLAY, XAUTHORITY }, encoding: "utf8" });
  assert.equal(sent.status, 0, `the close request did not go out: ${sent.stderr}`);
}

const hasPlatformWindow = () => {
  try {
    return Boolean(user.xWindow("platform"));
  } catch {
    return false;
  }
};

const postsFor = (issue) =>
  platform.requests({ method: "POST", path: "/Orders/Bet" }).filter((entry) => entry.body?.period_no === issue);
const orderReads = () => platform.requests({ method: "GET", path: "/Orders/LOrder" }).length;
const pendingText = () => user.textOf("console", "#pending-list");

// Holds the next order POST; answers the POST for the issue once it is logged.
async function holdNextOrder(issue) {
  platform.setScenario({ "POST /Orders/Bet": { delayMs: HOLD_MS, times: 1 } });
  return waitForOrderPost(user, platform, issue, 30_000);
}

// What the plan queue shows of the issue's plan, read every 300 ms until
// stop(), which answers the distinct readings in order.
function watchPlan(issue) {
  const seen = [];
  let watching = true;
  const done = (async () => {
    while (watching) {
      const text = await pendingText().catch(() => null);
      const row = text === null ? "(console not readable)" : text.includes(issue) ? (/待核对|提交中|已核验回执|待提交|已阻止|提交失败/.exec(text)?.[0] ?? text) : "(plan not shown)";
      if (seen.at(-1) !== row) seen.push(row);
      await pause(300);
    }
  })();
  return async () => {
    watching = false;
    await done;
    return seen;
  };
}

// After the fault: the plan stayed in view, sending or in review, until the
// order was proven, and it was sent once.
async function expectProvenOnce(issue, stopWatching) {
  await user.waitFor(() => platform.orders({ issue }).length === 1, `the held order of ${issue} booked`, 30_000);
  await user.waitForText("console", "#pending-list", "已核验回执", 60_000);
  const seen = await stopWatching();
  console.log(`the plan of ${issue} showed: ${seen.join(" -> ")}`);
  // The queue may show the plan a moment after its POST went out; once shown
  // it stays, sending or in review, until proven.
  const shown = seen.slice(seen.findIndex((row) => row !== "(plan not shown)"));
  assert.ok(shown.every((row) => ["提交中", REVIEW, "已核验回执"].includes(row)), `the plan of ${issue} showed ${seen.join(" -> ")}`);
  assert.equal(postsFor(issue).length, 1, `one order POST for ${issue}`);
  assert.equal(platform.orders({ issue }).length, 1);
}

// The draw settles the proven order; the next round opens.
async function drawAndSettle(issue, net) {
  const next = platform.drawRound({ digits: [5, 1, 1], countdownSeconds: 900 }).issue;
  await user.waitForText("console", "#metric-real-net", net, 30_000);
  assert.equal(postsFor(issue).length, 1, `still one order POST for ${issue} after its draw`);
  return next;
}

test("setup: the user points the entry at the platform, logs in by hand and turns real mode on", async () => {
  mkdirSync(SCREENSHOTS, { recursive: true });
  await probeReport(run, (r) => r.probe === "seeded");
  await acceptAgreement(user);
  await hands.pointEntryAtPlatform(platform);
  await openPlatformWindow();
  await user.waitForText("console", "#round-issue", ISSUE);

  await user.waitForText("console", "#metric-balance", /1,?000/);
  bringToFront("console");
  await user.click("console", "#live-mode-button");
  await user.waitFor(() => user.read("console", "document.getElementById('live-mode-button').classList.contains('active')"), "real mode");
});

test("the platform page reloaded while the order is in flight: sent once, never lost, proven, settled", async () => {
  const pagesLoaded = platform.requests({ method: "GET", path: "/" }).length;
  platform.setScenario({ "POST /Orders/Bet": { delayMs: HOLD_MS, times: 1 } });
  bringToFront("console");
  await user.click("console", "#engine-button");
  await waitForOrderPost(user, platform, ISSUE, 30_000);

  const stopWatching = watchPlan(ISSUE);

  // The page reloads itself (F5 typed into the platform window reloads
  // nothing: the web view binds no key to it).
  await user.read("platform", "(setTimeout(() => location.reload(), 0), true)");
  await user.waitFor(() => platform.requests({ method: "GET", path: "/" }).length > pagesLoaded, "the page loaded again", 10_000);
  await expectProvenOnce(ISSUE, stopWatching);
  // The round after is sent once the draw is in: its order is held too.
  platform.setScenario({ "POST /Orders/Bet": { delayMs: HOLD_MS, times: 1 } });
  rounds.push(await drawAndSettle(ISSUE, "+7.8"));
});

test("the platform window closed while the order is in flight: no crash, sent once, never lost, proven after the user opens it again", async () => {
  const issue = rounds.at(-1);
  await waitForOrderPost(user, platform, issue, 30_000);
  const stopWatching = watchPlan(issue);
  closeByWindowManager("platform");
  await user.waitFor(() => !hasPlatformWindow(), "the platform window gone", 10_000);
  await user.waitForText("console", "#pending-list", REVIEW, 30_000);
  assert.equal(run.programPids().length, 1, "the program runs on");
  await user.waitFor(() => platform.orders({ issue }).length === 1, `the held order of ${issue} booked`, 30_000);
  await pause(1000);
  assert.ok((await pendingText()).includes(REVIEW), "the plan waits in review while its page is away");

  await openPlatformWindow();
  await expectProvenOnce(issue, stopWatching);
  platform.setScenario({ "POST /Orders/Bet": { delayMs: HOLD_MS, times: 1 } });
  rounds.push(await drawAndSettle(issue, "+15.6"));
});

test("the program killed while the order is in flight and started again: the stored plan waits in review, is never sent again, and is proven", async () => {
  const issue = rounds.at(-1);
  await waitForOrderPost(user, platform, issue, 30_000);
  for (const pid of run.programPids()) process.kill(pid, "SIGKILL");
  await run.exited;
  await run.stop();
  await user.waitFor(() => platform.orders({ issue }).length === 1, `the held order of ${issue} booked`, 30_000);

  startConsole();
  await user.waitFor(async () => ["gate", "entered"].includes(await consoleState(user)), "the console after the restart");
  if ((await consoleState(user)) === "gate") await acceptAgreement(user);
  await user.waitForText("console", "#pending-list", issue);
  await user.waitForText("console", "#pending-list", REVIEW);
  assert.equal(postsFor(issue).length, 1);
  // The back-end offers an update at this start: the user puts it off.
  await user.waitFor(() => user.read("console", "document.getElementById('update-later')?.checkVisibility() === true"), "the update prompt", 15_000).catch(() => {});
  if (await user.read("console", "document.getElementById('update-later')?.checkVisibility() === true")) await user.click("console", "#update-later");
  await run.snapshot(path.join(SCREENSHOTS, "e2e-faults-restart-review.png"));
  const stopWatching = watchPlan(issue);
  await openPlatformWindow();
  await expectProvenOnce(issue, stopWatching);
  await drawAndSettle(issue, "+23.4");
  await pause(3000);
  assert.equal(platform.requests({ method: "POST", path: "/Orders/Bet" }).length, rounds.length + 1, "one order POST per plan in the whole day");
});
