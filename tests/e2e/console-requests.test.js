// A request of the console still waiting for its answer when another window
// of the program opens gets its answer: opening the admin editor must not
// cancel the console's update check or history sync with a failure.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { acceptAgreement, consoleDriver, startDayNetwork, ADMIN_WINDOW as ADMIN } from "./day-harness.js";

const UPDATE_PATH = "/api/v1/client/update";

let network;
let run;

before(async () => {
  network = await startDayNetwork({ update: { mode: "newer", version: "9.9.9", notes: "修复若干问题" } });
  network.backend.setScenario({ [`GET ${UPDATE_PATH}`]: { hold: true } });
  run = network.program();
});

after(async () => {
  await network?.stop();
});

test("the update check held by the back-end while the admin window opens still gets its answer", async () => {
  const user = consoleDriver(run, { admin: ADMIN });
  await acceptAgreement(user);
  await user.waitFor(() => network.backend.requests({ path: UPDATE_PATH, outcome: "held" }).length === 1, "the held update check");

  await user.read("console", "(window.__QUEND__.core.invoke('open_admin_window', {}).catch(() => {}), true)");
  await user.waitFor(() => user.xWindow("admin"), "the admin window");
  await user.waitFor(() => user.exists("admin", "#login-display-name"), "the admin editor's page");
  network.backend.release();

  await user.waitFor(() => user.read("console", "document.getElementById('update-dialog').open"), "the update offer", 30_000).catch(async (error) => {
    throw new Error(`${error.message}; the update chip said ${JSON.stringify(await user.textOf("console", "#update-status"))}`);
  });
  assert.match(await user.textOf("console", "#update-message"), /9\.9\.9/);
  // The chip's tooltip follows the answer in the real web view too.
  assert.equal(await user.read("console", "document.getElementById('update-status').title"), "有新版本 v9.9.9，点击查看并选择立即更新或暂不更新");
  assert.deepEqual(
    network.backend.requests({ path: UPDATE_PATH }).map((entry) => entry.outcome),
    ["answered"],
    "one update check, answered",
  );
});
