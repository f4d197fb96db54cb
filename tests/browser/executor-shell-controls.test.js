// The page executor's hands on the single-page betting shell in headless
// Chromium, composed as the native bridge composes it: routes and pair tabs,
// values, selections, the submit control, the confirmation layer, the reset
// and the result records, against the fake platform's shell.
import test from "node:test";
import assert from "node:assert/strict";
import { useExecutorPlatform, runSections } from "./executor-harness.js";

const PREVIOUS = { issue: "4200000", digits: [1, 2, 3], time: "2026-12-17 10:00:00" };

const fake = useExecutorPlatform({ pagePollMs: 200 });
let round = 4200000;

// A signed-in shell on a fresh open round, loaded with these page options.
async function shellPage(t, pageOptions = {}) {
  round += 1;
  fake.platform.setRound({ issue: String(round), phase: "open", countdownSeconds: 80, previous: PREVIOUS });
  fake.platform.setBalance(100);
  fake.platform.setPageOptions(pageOptions);
  t.after(() => {
    fake.platform.setPageOptions({});
    fake.platform.clearScenario();
  });
  const page = await fake.signedInPage(t, fake.platform.urls.shellLogin);
  await page.waitForFunction((issue) => document.querySelector("#WS_topbar_period_no").textContent === issue, String(round));
  await page.waitForFunction(() => document.querySelectorAll("#WS-list input[data-type]").length === 30);
  fake.platform.clearRequests();
  return page;
}

const orderPosts = () => fake.platform.requests({ method: "POST", path: "/Orders/Bet" });

// One selection entered and the shell's submit control clicked, then the
// confirmation step of the executor.
const SELECT_AND_SUBMIT = `
  installHook();
  const active = activateSelection(findSelection(payload.dataType), "set-o", 1);
  const start = beforeSubmitClick();
  submitButton().click();
  const confirmation = await ensureSubmitConfirmed(start, payload.limit);
  return { active, confirmation, notices: document.querySelectorAll(".layui-layer-notice").length };
`;

test("routes, position switches and pair tabs are reached through the page's own links and tabs", async (t) => {
  const page = await shellPage(t);
  const outcome = await runSections(page, {}, `
    const clicks = [];
    document.addEventListener("click", (event) => clicks.push(event.target.textContent.trim()), true);
    const toPairs = await navigate("set-t");
    const pairsReady = routeReady("set-t");
    const clicksOnPairs = clicks.length;
    const again = await navigate("set-t");
    const clicksAgain = clicks.length;
    await ensureTwoPositionType({ route: "set-t", typeId: 7, selections: [] });
    const cross = [document.querySelector("#WS-typeList a.ws-active").getAttribute("data-type"), twoPositionInputs("7").length];
    const clicksOnTab = clicks.length;
    await ensureTwoPositionType({ route: "set-t", selections: [{ dataType: "7:5X8" }] });
    const clicksAfterReadyTab = clicks.length;
    const failures = [];
    for (const execution of [{ route: "set-t", typeId: 8 }, { route: "set-t", selections: [{ dataType: "x:58X" }] }]) {
      try { await ensureTwoPositionType(execution); failures.push("passed"); } catch (error) { failures.push(error.message); }
    }
    document.querySelector("#WS-typeList").remove();
    try { await ensureTwoPositionType({ route: "set-t", typeId: 10 }); } catch (error) { failures.push(error.message); }
    await ensureTwoPositionType({ route: "set-o", typeId: 8 });
    const toOne = await navigate("set-o", [{ dataType: "2:X7X" }]);
    const toImport = await navigate("import");
    const toFan = [await navigate("fan"), location.hash];
    return { toPairs, pairsReady, clicksOnPairs, again, clicksAgain, cross, clicksOnTab, clicksAfterReadyTab, failures, toOne, toImport, toFan, clicks };
  `);
  assert.deepEqual([outcome.toPairs, outcome.pairsReady, outcome.clicksOnPairs], [true, true, 1]);
  assert.deepEqual([outcome.again, outcome.clicksAgain], [true, 1], "a ready route is never navigated");
  assert.deepEqual([outcome.cross, outcome.clicksOnTab], [["7", 100], 2]);
  assert.equal(outcome.clicksAfterReadyTab, 2, "the tab already shown is not clicked again");
  assert.deepEqual(outcome.failures, ["二定位置类型无效", "二定位置类型无效", "页面未找到二定位置 10 的切换按钮"]);
  assert.deepEqual([outcome.toOne, outcome.toImport, outcome.toFan], [true, true, [true, "#/play/fan"]]);
  assert.deepEqual(outcome.clicks, ["二字定", "百个", "一字定", "txt导入"]);
});

test("values are written through the prototype's setter and announced with input, change and key-up", async (t) => {
  const page = await fake.newPage(t);
  await page.setContent('<input id="box"><textarea id="text"></textarea><div id="plain"></div>');
  const outcome = await runSections(page, {}, `
    const heard = [];
    for (const type of ["input", "change", "keyup"]) {
      document.addEventListener(type, (event) => heard.push([event.target.id, event.type, event.key || ""]));
    }
    const box = document.querySelector("#box");
    const ownSetter = [];
    Object.defineProperty(box, "value", { get: () => "框架值", set: (value) => ownSetter.push(value), configurable: true });
    box.dispatchEvent = function (event) {
      if (event.type === "input") throw new Error("detached");
      return EventTarget.prototype.dispatchEvent.call(this, event);
    };
    setValue(box, "2.5");
    const boxValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").get.call(box);
    setValue(document.querySelector("#text"), "123=1\\n");
    setValue(null, "1");
    let plain = "";
    try { setValue(document.querySelector("#plain"), "1"); } catch (error) { plain = error.name; }
    return { heard, ownSetter, boxValue, text: document.querySelector("#text").value, plain };
  `);
  assert.deepEqual(outcome.heard, [
    ["box", "change", ""],
    ["box", "keyup", "0"],
    ["text", "input", ""],
    ["text", "change", ""],
    ["text", "keyup", "0"],
  ]);
  assert.deepEqual([outcome.ownSetter, outcome.boxValue, outcome.text, outcome.plain], [[], "2.5", "123=1\n", "TypeError"]);
});

test("selections are activated one by one and the page's active set must equal the plan exactly", async (t) => {
  const page = await shellPage(t);
  const outcome = await runSections(page, {}, `
    const plan = [{ dataType: "1:5XX" }, { dataType: "3：xx8" }];
    const activated = plan.map((selection) => activateSelection(findSelection(selection.dataType), "set-o", 2));
    const values = ["1:5XX", "3:XX8"].map((type) => document.querySelector('input[data-type="' + type + '"]').value);
    const exact = hasExactActiveSelections(plan);
    const missing = hasExactActiveSelections(plan.slice(0, 1));
    const doubled = hasExactActiveSelections([...plan, plan[0]]);

    const stray = document.querySelector('input[data-type="2:X1X"]');
    stray.classList.add("ws-active");
    stray.disabled = true;
    const withDisabledActive = hasExactActiveSelections(plan);
    const disabledFound = findSelection("2:X1X");
    stray.disabled = false;
    const withStray = hasExactActiveSelections(plan);
    stray.classList.remove("ws-active");

    // A cell that ignores clicks on itself: only the control's own click reaches the shell.
    const stubbornCell = document.querySelector('input[data-type="2:X3X"]').closest("td");
    stubbornCell.addEventListener("click", (event) => { if (event.target === stubbornCell) event.stopPropagation(); }, true);
    const ownClick = activateSelection(findSelection("2:X3X"), "set-o", 2);
    const deadCell = document.querySelector('input[data-type="2:X4X"]').closest("td");
    deadCell.addEventListener("click", (event) => event.stopPropagation(), true);
    const dead = activateSelection(findSelection("2:X4X"), "set-o", 2);
    deadCell.style.display = "none";
    const hidden = findSelection("2:X4X");
    return { activated, amount: amountInput().value, values, exact, missing, doubled, withDisabledActive, disabledFound, withStray, ownClick, dead, hidden };
  `);
  assert.deepEqual(outcome.activated, [true, true]);
  assert.deepEqual([outcome.amount, outcome.values], ["2", ["2", "2"]]);
  assert.deepEqual([outcome.exact, outcome.missing, outcome.doubled], [true, false, false]);
  assert.deepEqual([outcome.withDisabledActive, outcome.disabledFound, outcome.withStray], [true, null, false]);
  assert.deepEqual([outcome.ownClick, outcome.dead, outcome.hidden], [true, false, null]);
});

test("the submit control is the betting form's own, never a records button", async (t) => {
  const page = await shellPage(t);
  const outcome = await runSections(page, {}, `
    const firstButton = Array.from(document.querySelectorAll("button")).find(visible).textContent;
    const own = submitButton() === document.querySelector(".ws-submit");
    const shellSubmit = document.querySelector(".ws-submit");
    shellSubmit.classList.remove("ws-submit");
    const inForm = submitButton() === shellSubmit;
    shellSubmit.remove();
    document.querySelector("#WS-bet-form").insertAdjacentHTML("beforeend", '<button type="submit">下注明细</button>');
    return { firstButton, own, inForm, none: submitButton(), diagnostics: executionDiagnostics({}, [], "submit").hasSubmit };
  `);
  assert.equal(outcome.firstButton, "投注记录", "the records buttons come first on the page");
  assert.deepEqual([outcome.own, outcome.inForm, outcome.none, outcome.diagnostics], [true, true, null, false]);
});

test("the confirmation goes to the layer this submission opened, by its confirm text", async (t) => {
  const page = await shellPage(t);
  const cases = [
    ["a layer at once", {}],
    ["a layer that opens late", { confirmDelayMs: 1500 }],
    ["取消 as the layer's first button", { confirmCancelFirst: true }],
    ["a notice open before the submission", {}, "系统公告：今晚 23:00 维护"],
  ];
  for (const [name, options, notice] of cases) {
    round += 1;
    fake.platform.setRound({ issue: String(round), phase: "open", countdownSeconds: 80, previous: PREVIOUS });
    await page.waitForFunction((issue) => document.querySelector("#WS_topbar_period_no").textContent === issue, String(round));
    await page.evaluate(([changes, text]) => {
      Object.assign(window.__fakeConfig, { confirmDelayMs: 0, confirmCancelFirst: false }, changes);
      if (text) window.fakeLayer.notice(text);
    }, [options, notice]);
    fake.platform.clearRequests();
    const outcome = await runSections(page, { dataType: "1:5XX", limit: 12000 }, SELECT_AND_SUBMIT);
    assert.deepEqual([outcome.active, outcome.confirmation], [true, "confirmed"], name);
    await page.waitForFunction((issue) => document.querySelector("#WS_cart_periodno").textContent === issue, String(round));
    assert.equal(orderPosts().length, 1, `${name}: one order sent`);
    assert.deepEqual(fake.platform.orders({ issue: String(round) }).map((order) => order.items.map((item) => item.pattern)), [["5XX"]], name);
    assert.equal(outcome.notices, notice ? 1 : 0, `${name}: the notice is left open`);
  }
});

test("only the platform's answer to an order request counts as responded", async (t) => {
  // The layer comes too late for this wait; meanwhile the page polls its draw data.
  const page = await shellPage(t, { confirmDelayMs: 10000 });
  const waited = await runSections(page, { dataType: "3:XX9", limit: 1800 }, `
    const outcome = await (async () => { ${SELECT_AND_SUBMIT} })();
    return { ...outcome, seen: capturedEvents().map((event) => event.method + " " + new URL(event.url, location.href).pathname) };
  `);
  assert.deepEqual([waited.active, waited.confirmation], [true, ""]);
  assert.ok(waited.seen.includes("GET /Games/LData"), "draw-data polls were captured during the wait");

  const answered = await runSections(page, { limit: 12000 }, `
    const start = beforeSubmitClick();
    await fetch("/Orders/LOrder?page=1");
    const afterList = orderAnsweredSince(start.orderSeq);
    await fetch("/Orders/Bet", { method: "POST", headers: { "content-type": "application/json" }, body: "{}" });
    return { afterList, confirmation: await ensureSubmitConfirmed(start, payload.limit) };
  `);
  assert.deepEqual(answered, { afterList: false, confirmation: "responded" });
});

test("the reset clears the shell and its stuck submission flag, but never under an order still out", async (t) => {
  const page = await shellPage(t);
  fake.platform.setScenario({ "POST /Orders/Bet": { drop: true, times: 1 } });
  const held = await runSections(page, { dataType: "2:X7X", limit: 12000 }, `
    const outcome = await (async () => { ${SELECT_AND_SUBMIT} })();
    const out = await waitFor(() => orderRequestInFlight(), 3000);
    const flag = window.submitLoading;
    const reset = await resetPage("set-o");
    return { ...outcome, out, flag, reset, kept: window.submitLoading, active: activeSelectionControls().length };
  `);
  assert.deepEqual([held.confirmation, held.out, held.flag], ["confirmed", true, 1]);
  assert.deepEqual([held.reset, held.kept], [true, 1], "the flag stays while the order is out");

  const page2 = await shellPage(t);
  fake.platform.setScenario({ "POST /Orders/Bet": { abort: true } });
  const failed = await runSections(page2, { dataType: "2:X8X", limit: 12000 }, `
    const outcome = await (async () => { ${SELECT_AND_SUBMIT} })();
    await waitFor(() => window.submitLoading === 1 && !orderRequestInFlight(), 5000);
    const flag = window.submitLoading;
    const reset = await resetPage("set-o");
    return { ...outcome, flag, reset, cleared: window.submitLoading,
      leftovers: document.querySelectorAll("input.ws-active, .bgcolor-yellow").length };
  `);
  assert.deepEqual([failed.confirmation, failed.flag, failed.reset, failed.cleared, failed.leftovers], ["confirmed", 1, true, 0, 0]);
  assert.deepEqual(fake.platform.orders({ issue: String(round) }), [], "the cut request booked nothing");
});

test("an import preview must empty before the reset reports a clean page", async (t) => {
  const page = await shellPage(t);
  const outcome = await runSections(page, {}, `
    await navigate("import");
    const preview = async () => {
      const upload = document.querySelector(".ws-upload");
      const files = new DataTransfer();
      files.items.add(new File(["123=1 456=1\\n"], "zarn-auto.txt", { type: "text/plain" }));
      upload.files = files.files;
      upload.dispatchEvent(new Event("change", { bubbles: true }));
      return waitFor(() => importSelectionCells().length === 2, 3000);
    };
    const cleared = [await preview(), await resetPage("import"), importSelectionCells().length];
    // Without the shell's reset control the preview empties only when the page gets to it.
    document.querySelector(".ws-reset").classList.remove("ws-reset");
    await preview();
    setTimeout(() => { document.querySelector("#WS-list").innerHTML = ""; }, 1000);
    let started = Date.now();
    const late = [await resetPage("import"), Date.now() - started];
    await preview();
    started = Date.now();
    const stuck = [await resetPage("import"), Date.now() - started];
    return { cleared, late, stuck };
  `);
  assert.deepEqual(outcome.cleared.slice(1), [true, 0]);
  assert.equal(outcome.late[0], true);
  assert.ok(outcome.late[1] >= 1000 && outcome.late[1] < 2500, `late preview: ${outcome.late[1]} ms`);
  assert.equal(outcome.stuck[0], false);
  assert.ok(outcome.stuck[1] >= 2500, `stuck preview: ${outcome.stuck[1]} ms`);
});

test("result records: diagnostics of the page, receipts with the plan's fields, one word for an unknown balance", async (t) => {
  const page = await shellPage(t);
  const payload = { planId: "plan-7#2", play: "one", targetIssue: String(round + 1), execution: { route: "set-o" } };
  const outcome = await runSections(page, payload, `
    installHook();
    await waitFor(() => capturedEvents().length > 0, 3000);
    activateSelection(findSelection("1:5XX"), "set-o", 1);
    const selections = [{ dataType: "1:5XX", code: "5" }, { dataType: "1:8XX", code: "8" }];
    return {
      diagnostics: executionDiagnostics(payload.execution, selections, "selection", { confirmation: "none" }),
      bare: executionDiagnostics(undefined, undefined, "").phase,
      deltas: [null, undefined, Number.NaN, 99.7, 0].map((balance) => responseDelta(payload.targetIssue, 2, 0.2, balance)),
      shortfalls: [dispatchShortfall(701, 700), dispatchShortfall(3, 3)],
      receipt: planReceipt({ issue: "", groups: 2, deducted: 0.2, balance: undefined, evidence: "spa-orders-lorder" }, payload.execution, selections),
    };
  `);
  const { diagnostics } = outcome;
  assert.deepEqual(
    [diagnostics.phase, diagnostics.route, diagnostics.actualRoute, diagnostics.targetIssue, diagnostics.selectionCount],
    ["selection", "set-o", "set-o", payload.targetIssue, 2],
  );
  assert.deepEqual([diagnostics.activeSelectionCount, diagnostics.hasSubmit, diagnostics.confirmation], [1, true, "none"]);
  assert.ok(diagnostics.responseUrls.some((url) => url.includes("/Games/LData")));
  assert.equal(outcome.bare, "unknown");
  const issue = payload.targetIssue;
  assert.deepEqual(outcome.deltas, [
    `[${issue}]期 组2扣0.2余:未知`,
    `[${issue}]期 组2扣0.2余:未知`,
    `[${issue}]期 组2扣0.2余:未知`,
    `[${issue}]期 组2扣0.2余:99.7`,
    `[${issue}]期 组2扣0.2余:0`,
  ]);
  assert.deepEqual(outcome.shortfalls, [{ planned: 701, accepted: 700, rejected: 1 }, null]);
  assert.deepEqual(outcome.receipt, {
    issue,
    groups: 2,
    deducted: 0.2,
    balance: null,
    evidence: "spa-orders-lorder",
    planId: "plan-7#2",
    route: "set-o",
    play: "one",
    position: 0,
    pair: "front",
    codes: ["5", "8"],
    betText: "5 8",
  });
});
