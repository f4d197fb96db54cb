// A user's day, the update: the console asks the back-end, offers the newer
// version, and on the user's click downloads it, has it verified and run; the
// test installer ends and the program comes back.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { acceptAgreement, consoleDriver, SCREENSHOTS, startDayNetwork } from "./day-harness.js";

// Writes down its argument; started a second time it ends the program's
// waiter, so a lost flag never starts a chain of relaunches.
const INSTALLER = [
  "#!/bin/sh",
  'if [ -e "$ZARN_E2E_INSTALLER_MARK" ]; then kill -9 "$PPID"; exit 1; fi',
  'printf \'%s\' "$*" > "$ZARN_E2E_INSTALLER_MARK"',
  "sleep 0.3",
  "",
].join("\n");

let network;
let run;
let done;

before(async () => {
  network = await startDayNetwork({ update: { mode: "newer", version: "9.9.9", notes: "<b>修复</b>若干问题", packageBytes: Buffer.from(INSTALLER) } });
  run = network.program({
    prepareHome: (home) => {
      done = path.join(home, "done");
    },
    // The display outlives the first program, for the one that comes back.
    command: (binary) => ["sh", "-c", 'env ZARN_E2E_INSTALLER_MARK="$HOME/installer-ran" "$0"; while [ ! -e "$HOME/done" ]; do sleep 0.1; done', binary],
  });
});

after(async () => {
  if (done) writeFileSync(done, "");
  await network?.stop();
});

test("the console offers the newer version and the update runs the verified installer once, then the program is back", async () => {
  const user = consoleDriver(run);
  await acceptAgreement(user);

  await user.waitFor(() => user.read("console", "document.getElementById('update-dialog').open"), "the update dialog");
  assert.match(await user.textOf("console", "#update-message"), /9\.9\.9/);
  assert.equal(await user.textOf("console", "#update-notes"), "更新内容：<b>修复</b>若干问题", "release notes show as text");
  await run.snapshot(path.join(SCREENSHOTS, "e2e-update-offer.png"));

  const [first] = run.programPids();
  await user.click("console", "#update-install");
  await user.waitFor(() => {
    const now = run.programPids();
    return now.length === 1 && now[0] !== first;
  }, "the program to come back after the installer", 120_000);

  const mark = path.join(run.home, "installer-ran");
  assert.ok(existsSync(mark), "the installer ran");
  assert.equal(readFileSync(mark, "utf8"), "/S");
  const packageGets = network.backend.requests({ path: "/downloads/zarn-client-setup.exe" });
  assert.ok(packageGets.length >= 1, "the package came from the back-end");
});
