import test from "node:test";
import assert from "node:assert/strict";
import {
  changedSnapshotFields,
  createObservationController,
  mergePartialSnapshot,
  normalizeSnapshot,
  snapshotFingerprint,
} from "../../../src/adapters/page-observation-framework.js";
import { PHASE_RECORDS, loadSnapshot } from "./snapshot-fixtures.js";

const full = loadSnapshot("shell-signed-in-open");

test("normalising fills the keys every layer relies on", () => {
  const cases = [
    [null, { url: "", bodyText: "", phase: "finished", pageKind: "unknown", domReadable: true }],
    [{ resultText: "期号：1", domReadable: 0 }, { url: "", bodyText: "期号：1", phase: "finished", pageKind: "unknown", domReadable: true }],
    [{ url: "x", bodyText: "b", phase: "started", pageKind: "loading", domReadable: false }, { url: "x", bodyText: "b", phase: "started", pageKind: "loading", domReadable: false }],
  ];
  for (const [input, expected] of cases) {
    const normalized = normalizeSnapshot(input);
    for (const [key, value] of Object.entries(expected)) assert.equal(normalized[key], value, `${key} of ${JSON.stringify(input)}`);
    assert.match(normalized.capturedAt, /^\d{4}-\d\d-\d\dT/);
  }
});

test("capture times at any depth do not change the fingerprint, content does", () => {
  const later = structuredClone(full);
  later.capturedAt = "2030-01-01T00:00:00.000Z";
  later.account.capturedAt = "2030-01-01T00:00:00.000Z";
  later.zarn.apiCapturedAt = "2030-01-01T00:00:00.000Z";
  assert.equal(snapshotFingerprint(later), snapshotFingerprint(full));
  later.account.balance = 1;
  assert.notEqual(snapshotFingerprint(later), snapshotFingerprint(full));
  assert.deepEqual(changedSnapshotFields(full, later), ["account"]);
  assert.deepEqual(changedSnapshotFields({}, { capturedAt: "x", url: "u", phase: "started" }), ["url", "phase"]);
});

test("a phase record is laid over the last full snapshot", () => {
  const merged = mergePartialSnapshot(full, PHASE_RECORDS.started);
  for (const key of ["bodyText", "latestDraw", "roundStatus", "account", "detectedSelectors", "zarn", "observation"]) {
    assert.deepEqual(merged[key], full[key], key);
  }
  assert.deepEqual([merged.phase, merged.pageKind, merged.url], ["started", "loading", PHASE_RECORDS.started.url]);
  const withoutAddress = mergePartialSnapshot(full, PHASE_RECORDS.pollError);
  assert.equal(withoutAddress.url, "");
  assert.equal(withoutAddress.domReadable, false);

  const selectors = mergePartialSnapshot({ detectedSelectors: { send: "#a", input: "#b" } }, { detectedSelectors: { send: "#c" } });
  assert.deepEqual(selectors.detectedSelectors, { send: "#c", input: "#b" });
});

test("a closed page never inherits an older open round status or error", () => {
  const noRound = { ...structuredClone(full), roundStatus: null };
  assert.equal(mergePartialSnapshot(full, noRound).roundStatus, null, "full snapshot without a round replaces it");
  assert.equal(mergePartialSnapshot(full, { ...noRound, latestDraw: null }).latestDraw.issue, "20261216", "draws are kept");

  const failed = mergePartialSnapshot(full, PHASE_RECORDS.scriptFailure);
  assert.equal(failed.error, PHASE_RECORDS.scriptFailure.error);
  const recovered = mergePartialSnapshot(failed, full);
  assert.equal("error" in recovered, false);
  assert.equal("diagnostic" in mergePartialSnapshot(mergePartialSnapshot(full, PHASE_RECORDS.pollError), full), false);
});

test("the controller de-duplicates, parses each change once and never loses one to a parser error", () => {
  assert.throws(() => createObservationController({}), { message: "观察控制器缺少页面解析器" });

  const parsed = [];
  let failNext = false;
  const controller = createObservationController({
    parser(snapshot) {
      if (failNext) {
        failNext = false;
        throw new Error("parser fault");
      }
      parsed.push(snapshot);
      return { issue: snapshot.latestDraw?.issue ?? null };
    },
    fallbackPollMs: 1000,
  });
  assert.equal(controller.fallbackPollMs, 1000);
  assert.equal(controller.pollFallback(), false, "nothing held yet");

  const first = controller.accept(full);
  assert.deepEqual([first.changed, first.deduped, first.result], [true, false, { issue: "20261216" }]);
  const repeat = controller.accept({ ...full, capturedAt: "2031-01-01T00:00:00.000Z" });
  assert.deepEqual([repeat.changed, repeat.deduped, repeat.result, repeat.changedFields], [false, true, null, []]);
  assert.equal(parsed.length, 1);

  const moved = { ...structuredClone(full), bodyText: `${full.bodyText}\n新内容` };
  failNext = true;
  assert.throws(() => controller.accept(moved), { message: "parser fault" });
  assert.equal(controller.getSnapshot().bodyText, full.bodyText, "the failed snapshot was not stored");
  const retried = controller.accept(moved);
  assert.equal(retried.changed, true);
  assert.deepEqual(retried.changedFields, ["bodyText"]);
  assert.equal(parsed.length, 2);

  assert.equal(controller.pollFallback(Date.now() + 1000), true);
  assert.equal(controller.pollFallback(Date.now() - 10_000), false);
  controller.reset();
  assert.equal(controller.getSnapshot(), null);
  assert.equal(controller.accept(full).changed, true, "after reset the same snapshot is new again");
});
