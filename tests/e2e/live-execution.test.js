// One live plan entered through the native bridge in the real program,
// against the fake betting platform: the user logs in by hand in the page-3
// platform window, the console's page adapter sends the plan with
// execute_platform_commands, and the platform books exactly one order; a
// read-only reconciliation then finds it without sending anything.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { startFakePlatform } from "../fixtures/fake-platform/server.js";
import { startProgram } from "./program-harness.js";
import { isViewable, waitFor, windowByTitle } from "./x-display.js";

const ISSUE = "5100001";
let platform;
let run;

before(async () => {
  platform = await startFakePlatform({
    pagePollMs: 500,
    round: { issue: ISSUE, phase: "open", countdownSeconds: 900, previous: { issue: "5100000", digits: [1, 2, 3], time: "2026-12-17 10:00:00" } },
  });
});

after(async () => {
  await run?.stop();
  await platform?.stop();
});

// Types the login into the platform window as a user would; tried again when
// the keys went nowhere (the window may still be on its way to the front).
async function logInByHand(window) {
  for (let attempt = 1; ; attempt += 1) {
    run.xdotool("windowraise", window);
    run.xdotool("windowfocus", "--sync", window);
    run.xdotool("mousemove", "--window", window, "600", "500");
    run.xdotool("click", "1");
    // The web view takes the keyboard a moment after the click.
    await new Promise((resolve) => setTimeout(resolve, 500));
    for (const value of ["demo", "demo-pass"]) {
      run.xdotool("key", "Tab");
      run.xdotool("key", "ctrl+a");
      run.xdotool("type", value);
    }
    run.xdotool("key", "Return");
    const signedIn = () => platform.requests({ method: "POST", path: "/Entry/login", status: 302 }).length > 0;
    const until = Date.now() + 10000;
    while (!signedIn() && Date.now() < until) await new Promise((resolve) => setTimeout(resolve, 200));
    if (signedIn()) return;
    assert.ok(attempt < 3, "the login typed into the platform window never arrived");
  }
}

test("a plan entered through the bridge books exactly one order, and reconciliation finds it", async () => {
  run = startProgram({ page: `e2e/execution.html?loginUrl=${encodeURIComponent(platform.urls.shellLogin)}` });
  const opened = await run.nextReport((r) => "opened" in r);
  assert.equal(opened.opened.ok, true, JSON.stringify(opened));
  await run.nextReport((r) => r.reading?.loginState === "login-required");

  const window = await waitFor(() => windowByTitle(run.display(), "Zarn 人工登录 - 三号"), "the platform window");
  await waitFor(() => isViewable(run.display(), window), "the platform window shown");
  await logInByHand(window);

  const { submitted, connection } = await run.nextReport((r) => "submitted" in r);
  assert.equal(submitted.ok, true, JSON.stringify(submitted));
  const result = submitted.value;
  assert.equal(result.status, "confirmed", JSON.stringify(result));
  assert.deepEqual([result.sentCount, result.receipt.issue, result.receipt.groups, result.receipt.deducted], [2, ISSUE, 2, 0.2]);
  assert.equal(connection, "connected");
  const posts = platform.requests({ method: "POST", path: "/Orders/Bet" });
  assert.equal(posts.length, 1, JSON.stringify(posts));
  const orders = platform.orders({ issue: ISSUE });
  assert.equal(orders.length, 1);
  assert.deepEqual(orders[0].items.map((item) => item.pattern).sort(), ["5XX", "6XX"]);

  const { reconciled } = await run.nextReport((r) => "reconciled" in r);
  assert.equal(reconciled.ok, true, JSON.stringify(reconciled));
  assert.deepEqual([reconciled.value.status, reconciled.value.receipt.groups, reconciled.value.receipt.evidence], ["confirmed", 2, "read-only-reconciliation"]);
  const since = posts[0].seq;
  assert.deepEqual(platform.requests({ method: "POST" }).filter((entry) => entry.seq > since), [], "reconciliation sent nothing");
});
