// The real program under Xvfb: the workspace hold of ui/workspace-hold.js
// across the console windows of one program. A hold taken in one window is
// refused in another, which waits for it; when the holder's web process
// ends, the waiting window gets it.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { startProgram } from "./program-harness.js";
import { probeEnv, probeReport } from "./console-probe.js";

const FURTHER = "profile-page-new-home-account-2";
let program;

before(() => {
  program = startProgram({ extraEnv: probeEnv("console-windows-probe.js") });
});

after(async () => {
  await program?.stop();
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Takes a hold in a window; its state shows in window.__holds[name].
function take(window, name) {
  return program.evaluate(
    `(window.__holds ??= {}, window.__holds[${JSON.stringify(name)}] = "asking",
      import("/ui/workspace-hold.js").then(({ takeWorkspaceHold }) => takeWorkspaceHold(${JSON.stringify(name)})).then((hold) => {
        window.__holds[${JSON.stringify(name)}] = hold.held ? "held" : "waiting";
        hold.later?.then(() => { window.__holds[${JSON.stringify(name)}] = "held"; });
      }, (error) => { window.__holds[${JSON.stringify(name)}] = "failed: " + error; }), 1)`,
    window,
  );
}

async function holdState(window, name, wanted) {
  let state = null;
  for (let tries = 0; tries < 100; tries += 1) {
    state = await program.evaluate(`String(window.__holds?.[${JSON.stringify(name)}])`, window).catch(() => "gone");
    if (state === wanted) return state;
    await sleep(100);
  }
  return state;
}

// Whether a window still shows the page that took the holds (a window whose
// web process ended may have loaded its page again).
async function answers(window) {
  const reply = program.evaluate("typeof window.__holds === 'object'", window).then((value) => value === true, () => false);
  return Promise.race([reply, sleep(3000).then(() => false)]);
}

// The web processes of this run, newest first.
function webProcesses() {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (!readFileSync(`/proc/${entry}/cmdline`, "utf8").includes("WebKitWebProcess")) continue;
      if (!readFileSync(`/proc/${entry}/environ`, "utf8").split("\0").includes(`HOME=${program.home}`)) continue;
      found.push({ pid: Number(entry), started: Number(readFileSync(`/proc/${entry}/stat`, "utf8").split(" ")[21]) });
    } catch {
      // ended while we looked
    }
  }
  return found.sort((a, b) => b.started - a.started).map((entry) => entry.pid);
}

test("a workspace hold is one for all console windows, and a window whose web process ended lets it go", async () => {
  await probeReport(program, (r) => r.probe === "focused");
  await take("main", "first");
  assert.equal(await holdState("main", "first", "held"), "held");
  await take(FURTHER, "first");
  assert.equal(await holdState(FURTHER, "first", "waiting"), "waiting");
  await take(FURTHER, "second");
  assert.equal(await holdState(FURTHER, "second", "held"), "held");
  await take("main", "second");
  assert.equal(await holdState("main", "second", "waiting"), "waiting");

  // End web processes, newest first, until one of the two windows is gone
  // (a spare process may come first); the other gets the hold it waited for.
  let survivor = null;
  for (const pid of webProcesses()) {
    process.kill(pid, "SIGKILL");
    await sleep(1500);
    const [main, further] = [await answers("main"), await answers(FURTHER)];
    if (main && further) continue;
    assert.ok(main || further, "one window still answers");
    survivor = main ? { window: "main", waited: "second" } : { window: FURTHER, waited: "first" };
    break;
  }
  assert.ok(survivor, "a console window's web process was found");
  assert.equal(await holdState(survivor.window, survivor.waited, "held"), "held");
});
