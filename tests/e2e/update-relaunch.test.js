// The real program hands a shell-script installer to its package commands
// and runs it: the program ends, the installer runs with its silent-mode
// argument, and the program comes back once both have ended.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { startProgram } from "./program-harness.js";

let program;
let done;

before(() => {
  program = startProgram({
    page: "e2e/update.html",
    prepareHome: (home) => {
      done = path.join(home, "done");
    },
    // The display outlives the first program, for the one that comes back.
    command: (binary) => ["sh", "-c", 'env ZARN_E2E_INSTALLER_MARK="$HOME/installer-ran" "$0"; while [ ! -e "$HOME/done" ]; do sleep 0.1; done', binary],
  });
});

after(async () => {
  if (done) writeFileSync(done, "");
  await program?.stop();
});

test("a verified installer runs and the program starts again after it", async () => {
  const started = await program.nextReport((report) => report.update === "started");
  assert.deepEqual(started.beforeConsent, { ok: false, error: "请先阅读并同意最终用户许可协议" });
  assert.match(started.id, /^update-[0-9a-f]{32}$/);
  assert.deepEqual([started.append, started.finalize], [{ ok: true, value: null }, { ok: true, value: null }]);
  const [first] = program.programPids();

  await program.nextReport((report) => report.update === "relaunched");
  const mark = path.join(program.home, "installer-ran");
  assert.ok(existsSync(mark), "the installer ran");
  assert.equal(readFileSync(mark, "utf8"), "/S");
  const now = program.programPids();
  assert.equal(now.length, 1);
  assert.notEqual(now[0], first, "a new process, after the first one ended");
});
