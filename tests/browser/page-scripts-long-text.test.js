// The page scripts read texts of any length at once: the platform's page and
// the scripts' own time limits share one thread, so a rule that backtracks
// through a long run of blanks or digits, or through a long line, freezes
// both. The executor reads the page's whole text and the platform's answers
// up to 200,000 characters; the snapshot script reads 120,000.
import test from "node:test";
import assert from "node:assert/strict";
import { takeSnapshot, useBlankPage } from "./snapshot-harness.js";
import { runSections } from "./executor-harness.js";

const HANG_GUARD_MS = 20_000; // only ends a read that would otherwise hang

const shared = useBlankPage();

function guarded(what, reading) {
  let timer;
  const guard = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} did not finish within ${HANG_GUARD_MS} ms`)), HANG_GUARD_MS);
  });
  return Promise.race([reading, guard]).finally(() => clearTimeout(timer));
}

test("long runs of blanks or digits beside the reading rules' words are read at once", async () => {
  const { page } = shared;
  const pages = [
    ["blanks after the issue label", `<p>期号${"\u00a0".repeat(200_000)}x</p><p>期号：1001</p>`, "1001"],
    ["digits before an open word", `<span id="WS_topbar_period_no">1001</span><p>${"1".repeat(119_000)}开盘</p>`, "1001"],
  ];
  for (const [name, html, issue] of pages) {
    await page.setContent(html);
    const status = await guarded(`the executor's reading of ${name}`, runSections(page, {}, "return statusFromDom();"));
    assert.equal(status?.issue ?? "", issue, name);
    const shot = await guarded(`the snapshot of ${name}`, takeSnapshot(page));
    assert.equal(shot.roundStatus?.phase === "open", false, name);
  }
});

test("the platform's long answers are read at once, and their short forms as before", async () => {
  const { page } = shared;
  await page.setContent("<p>x</p>");
  const answers = await guarded("reading long answers", runSections(page, {}, `
    const blanks = " ".repeat(200000);
    const receipt = (text) => parseLiveReceipt(text, "", RECEIPT_MESSAGE_LOOSE);
    return {
      long: [
        isSummaryText("下注成功" + blanks + "x"),
        receipt("[1001]期 组1扣1余" + blanks + "x"),
        orderFailureScope("期号".repeat(100000)),
        orderFailureScope("积分".repeat(100000)),
        orderFailureScope("账户".repeat(100000)),
      ],
      short: [
        isSummaryText(normalizeText("下注成功：5注，失败1注")),
        receipt("[1001]期 组2扣4余： 96")?.balance,
        orderFailureScope("期号 1001 与页面不一致"),
        orderFailureScope("期号 1001\\n不一致"),
        orderFailureScope("积分已不足"),
        orderFailureScope("账户已被冻结"),
      ],
    };
  `));
  assert.deepEqual(answers.long, [false, null, "strategy", "strategy", "strategy"]);
  assert.deepEqual(answers.short, [true, 96, "round", "strategy", "global", "global"]);
});

test("a history of long order answers is searched at once, and a batch in it still found", async () => {
  const { page } = shared;
  await page.setContent("<p>x</p>");
  const payload = { targetIssue: "1001", planId: "p", execution: { route: "set-o", selections: [{ dataType: "1:5XX", code: "5", amount: 0.1 }] } };
  const found = await guarded("searching long answers", runSections(page, payload, `
    installHook();
    const long = JSON.stringify({ code: 0, msg: "1期".repeat(50000), data: { list: [{ num: "5XX" }] } });
    for (let index = 0; index < 99; index += 1) {
      window.__zarnQuendEmitOrderEvent({ url: "/Orders/Bet", method: "POST", status: 200, body: long });
    }
    const order = { code: 0, msg: "下注成功", data: { order: { order_no: "Z1", period_no: "1001", CM: 0.1, groups: 1, balance: 99.9, list: [{ num: "5XX" }] } } };
    window.__zarnQuendEmitOrderEvent({ url: "/Orders/Bet", method: "POST", status: 200, body: JSON.stringify(order) });
    return reconcileExistingOrder("1001", 0.1, "key");
  `));
  assert.deepEqual([found?.orderNo, found?.deducted], ["Z1", 0.1]);
});
