// The real program opens the admin editor's window on its command; the editor
// runs under the application's policy and writes the registry into the local
// storage that the console windows share.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { PLATFORM_PROFILE_IDS } from "../../src/core/platform-registry.js";
import { startProgram } from "./program-harness.js";

let program;

before(() => {
  program = startProgram({ page: "e2e/admin-window.html" });
});

after(async () => {
  await program?.stop();
});

test("open_admin_window builds the editor once, behind consent, then focuses it", async () => {
  const r = await program.nextReport((report) => "opened" in report);
  assert.equal(r.registryBefore, null);
  assert.deepEqual(r.beforeConsent, { ok: false, error: "请先阅读并同意最终用户许可协议" });
  assert.deepEqual(r.opened, { ok: true, value: { focused: false, label: "admin", opened: true, route: "/admin" } });
  assert.deepEqual(r.registryIds, [...PLATFORM_PROFILE_IDS], "the editor page ran and its registry reached the other window");
  assert.equal(r.adminState, "local-mock");
  assert.deepEqual(r.again, { ok: true, value: { focused: true, label: "admin", opened: false, route: "/admin" } });
});
