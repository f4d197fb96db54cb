// Page text of the largest size the snapshot script sends must never stall
// the console: its script thread also runs the emergency stop. Long runs of
// blanks (non-breaking spaces survive the page's rendered text) beside a
// label were the trap. The pages are read on a worker that is stopped when
// it has not answered long after a normal read would have finished.
import test from "node:test";
import assert from "node:assert/strict";
import { runOnWorker } from "../../fixtures/guarded-worker.js";

const MAX_BODY_CHARS = 120_000;

function page(head, tail = "x") {
  return head + "\u00a0".repeat(MAX_BODY_CHARS - head.length - tail.length) + tail;
}

function readOnWorker(bodyTexts) {
  const what = `reading ${bodyTexts.length} pages of ${MAX_BODY_CHARS} characters`;
  return runOnWorker(new URL("../../fixtures/page-text/parse-worker.js", import.meta.url), { bodyTexts }, what);
}

test("pages of the largest size with long blank runs beside labels are read at once", async () => {
  const labels = ["期号", "期号：", "号码", "余额", "本流", "第[1]期开", "第 [ 1 ] 期 开 奖", "距封盘", "距离封盘 1", "历史中:"];
  const mixed = "期号 \u00a0\t".repeat(MAX_BODY_CHARS / 5);
  const spread = `期号：${"\u00a0".repeat(50_000)}3497965\n号码：${"\u00a0".repeat(50_000)}1,2,3\n余额${"\u00a0".repeat(10_000)}88`;
  const read = await readOnWorker([...labels.map((label) => page(label)), mixed, spread]);
  assert.equal(read.length, labels.length + 2);
  assert.deepEqual(read.slice(0, -1).map((entry) => entry.draw), Array(labels.length + 1).fill(null));
  const last = read.at(-1);
  assert.deepEqual([last.draw, last.digits, last.account?.balance], ["3497965", [1, 2, 3], 88], "labels far from their values still read");
});
