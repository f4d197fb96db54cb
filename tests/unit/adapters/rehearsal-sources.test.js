import test from "node:test";
import assert from "node:assert/strict";
import { MockAdapter, MOCK_SEED, generateMockDraw } from "../../../src/adapters/mock-adapter.js";
import { OfficialDrawAdapter } from "../../../src/adapters/official-draw-adapter.js";
import { assertAdapterContracts } from "../../../src/adapters/contracts.js";
import { startFakeBackend } from "../../fixtures/fake-backend/server.js";

function readIssues(adapter, count) {
  return Array.from({ length: count }, () => {
    const { draw } = adapter.getResult();
    return `${draw.issue}:${draw.digits.join("")}`;
  });
}

test("the mock source plays a seeded sequence that a stored history continues", () => {
  const adapter = assertAdapterContracts(new MockAdapter());
  assert.deepEqual(readIssues(adapter, 5), ["0001:486", "0002:121", "0003:121", "0004:323", "0005:104"]);
  adapter.reset();
  assert.deepEqual([adapter.loggedIn, adapter.submissionCount, readIssues(adapter, 1)], [false, 0, ["0001:486"]]);

  const cases = [
    // [name, move, next draw]
    ["rehearsal history up to 0042", (a) => a.restoreHistory([{ issue: "0040", rehearsal: true }, { issue: "0042", rehearsal: true }, { issue: "0041", rehearsal: true }]), "0043:373"],
    // Draws that happened never move the sequence onto the platform's coming issues.
    ["a page's history", (a) => a.restoreHistory([{ issue: "3497966" }, { issue: "3497965" }]), "0001"],
    ["both", (a) => a.restoreHistory([{ issue: "3497966" }, { issue: "0007", rehearsal: true }]), "0008"],
    // Made-up draws saved before they were told apart are passed over.
    ["an older save's local draws", (a) => a.restoreHistory([{ issue: "0002" }, { issue: "0001" }, { issue: "3497966" }]), "0003"],
    ["an older history keeps the cursor", (a) => { a.cursor = 50; a.restoreHistory([{ issue: "0042" }]); }, "0051"],
    ["a hand-entered issue", (a) => a.syncAfterIssue("3497966"), "3497967"],
    ["cursor 9999", (a) => { a.cursor = 9999; }, "10000"],
  ];
  for (const [name, move, next] of cases) {
    const fresh = new MockAdapter();
    move(fresh);
    assert.ok(readIssues(fresh, 1)[0].startsWith(next), name);
  }
});

test("the mock source is fair: every position takes every digit about equally often, without walking", () => {
  for (const seed of [MOCK_SEED, 1, 0xffffffff]) {
    const count = 10000;
    const digits = Array.from({ length: count }, (_, index) => generateMockDraw(seed, index).digits);
    for (let position = 0; position < 3; position += 1) {
      const taken = Array(10).fill(0);
      // How far the digit moved from the draw before: a walking digit steps
      // by the same few amounts.
      const steps = Array(10).fill(0);
      let run = 1;
      let longestRun = 1;
      digits.forEach((draw, index) => {
        taken[draw[position]] += 1;
        if (index === 0) return;
        const before = digits[index - 1][position];
        steps[(draw[position] - before + 10) % 10] += 1;
        run = draw[position] === before ? run + 1 : 1;
        longestRun = Math.max(longestRun, run);
      });
      for (const [name, counts] of [["digits", taken], ["steps", steps]]) {
        assert.ok(Math.min(...counts) > count * 0.085 && Math.max(...counts) < count * 0.115, `seed ${seed}, position ${position}, ${name}: ${counts}`);
      }
      assert.ok(longestRun <= 8, `seed ${seed}, position ${position}: a run of ${longestRun} equal digits`);
    }
    // The draw depends only on the seed and the index.
    assert.deepEqual(generateMockDraw(seed, 4321), generateMockDraw(seed, 4321));
  }
});

test("given mock draws come first, are checked, and known issues are skipped", () => {
  assert.throws(() => new MockAdapter({ draws: [{ issue: "12", digits: [1, 2] }] }), /Mock 开奖必须包含期号和三个 0-9 数字/);
  assert.throws(() => new MockAdapter({ draws: [{ issue: "123456789", digits: [1, 2, 3] }] }), /Mock 开奖/);
  const draws = [{ issue: " 0000 ", digits: ["1", 2, 3] }, { issue: "0002", digits: [4, 5, 6] }];
  const history = new MockAdapter({ draws });
  history.restoreHistory([{ issue: "0000" }]);
  assert.deepEqual(readIssues(history, 2), ["0002:456", "0003:121"]);
  const synced = new MockAdapter({ draws });
  synced.syncAfterIssue("0000");
  const { draw } = synced.getResult();
  assert.deepEqual([draw.issue, draw.sum, draw.source], ["0002", 15, "local-mock"]);
  assert.deepEqual(readIssues(new MockAdapter({ draws }), 1), ["0000:123"]);
});

test("rehearsal receipts are simulated and numbered per adapter", async () => {
  const plan = { targetIssue: 101, strategyId: "s", commands: ["1/2"] };
  const mock = new MockAdapter({ profileId: "page-2" });
  const official = new OfficialDrawAdapter({ profileId: "page-3", fetchImpl: async () => { throw new Error("不应请求"); } });
  const cases = [
    [mock, "page-2-mock-2", "mock"],
    [official, "page-3-official-sim-2", "official-draw"],
  ];
  for (const [adapter, receiptId, mode] of cases) {
    adapter.submitAction({});
    const receipt = await adapter.submitAction(plan);
    assert.deepEqual(
      [receipt.ok, receipt.simulated, receipt.status, receipt.receiptId, receipt.targetIssue, receipt.strategyId, receipt.commands],
      [true, true, "simulated", receiptId, "101", "s", ["1/2"]],
    );
    const status = adapter.getStatus();
    assert.deepEqual([status.mode, status.loggedIn, status.submissionCount, status.externalRequestCount], [mode, true, 2, 0]);
  }
  assert.equal(official.getPageState().roundStatus, null);
});

function officialAdapter(backend, extra = {}) {
  const waits = [];
  let nowMs = 1_000_000;
  const adapter = new OfficialDrawAdapter({
    fetchImpl: backend.fetch,
    now: () => nowMs,
    sleep: async (ms) => waits.push(ms),
    minPollMs: 55000,
    proxyBaseUrl: `${backend.url}//`,
    upstreamBaseUrl: backend.bases.official,
    fallbackBaseUrl: backend.bases.fallback,
    ...extra,
  });
  return { adapter, waits, advance: (ms) => { nowMs += ms; } };
}

test("official draws are cached for the poll window and forced reads always ask", async (t) => {
  const backend = await startFakeBackend({ count: 30, latestIssue: "3500000" });
  t.after(() => backend.stop());
  const { adapter, advance } = officialAdapter(backend);
  const first = await adapter.getResult();
  assert.deepEqual([first.draw.issue, first.draw.source], ["3500000", "zarn-online-api"]);
  advance(54999);
  await adapter.getResult();
  assert.equal(backend.requests().length, 1);
  await adapter.fetchLatest({ force: true });
  advance(55000);
  await adapter.getResult();
  assert.deepEqual(backend.requests().map((request) => [request.path, request.query.limit]), Array(3).fill(["/api/v1/client/history", "10"]));
  assert.equal(adapter.externalRequestCount, 3);
  const page = adapter.getPageState();
  assert.deepEqual([page.pageKind, page.domReadable, page.latestDraw.issue, page.roundStatus.countdown], ["official-api-draw", false, "3500000", "按官网"]);
});

test("official sources: rate limits wait as asked, failures move on to the next source", async (t) => {
  const backend = await startFakeBackend({ count: 30, latestIssue: "3500000" });
  t.after(() => backend.stop());
  const proxy = "GET /api/v1/client/history";
  const limited = (headers, json, times) => ({ [proxy]: { status: 429, headers, json, times } });
  const cases = [
    // [name, scenario, waits in ms, paths asked in order]
    ["header 12", limited({ "retry-after": "12" }, {}, 1), [12000], ["proxy", "proxy"]],
    ["header 90", limited({ "retry-after": "90" }, {}, 1), [30000], ["proxy", "proxy"]],
    ["body retry_after 2", limited({}, { retry_after: 2 }, 1), [2000], ["proxy", "proxy"]],
    ["no hint", limited({}, {}, 1), [5000], ["proxy", "proxy"]],
    ["third 429 moves on", limited({ "retry-after": "3" }, {}, 3), [3000, 3000], ["proxy", "proxy", "proxy", "official"]],
    ["HTTP 500", { [proxy]: { status: 500, json: {} } }, [1000], ["proxy", "official"]],
    ["code 1 with a message", { [proxy]: { json: { code: 1, msg: "维护中" } } }, [1000], ["proxy", "official"]],
    ["no draws", { [proxy]: { json: { code: 0, data: { list: [] } } } }, [1000], ["proxy", "official"]],
  ];
  const named = (path) => (path.startsWith("/official") ? "official" : path.startsWith("/fallback") ? "fallback" : "proxy");
  for (const [name, scenario, waits, paths] of cases) {
    backend.setScenario(scenario);
    backend.clearRequests();
    const { adapter, waits: waited } = officialAdapter(backend);
    const draw = await adapter.fetchLatest();
    assert.equal(draw.issue, "3500000", name);
    assert.deepEqual(waited, waits, name);
    assert.deepEqual(backend.requests().map((request) => named(request.path)), paths, name);
    if (name.startsWith("header 12")) assert.equal(adapter.getLogs().find((entry) => entry.type === "rate-limit").retryAfter, 12);
  }
});

test("when every source fails the last error is thrown and recorded", async (t) => {
  const backend = await startFakeBackend({ count: 30, latestIssue: "3500000" });
  t.after(() => backend.stop());
  backend.setScenario({
    "GET /api/v1/client/history": { status: 500, json: {} },
    "GET /official/index.php": { json: { code: 1, msg: "维护中" } },
    "GET /fallback/api/proxy/jnd": { status: 429, headers: { "retry-after": "7" }, json: {} },
  });
  const cases = [
    // [name, proxy base, paths asked]
    ["with a server base", undefined, 5],
    ["without a server base", "", 4],
  ];
  for (const [name, proxyBaseUrl, requests] of cases) {
    backend.clearRequests();
    const { adapter } = officialAdapter(backend, proxyBaseUrl === undefined ? {} : { proxyBaseUrl });
    await assert.rejects(adapter.getResult(), /官网开奖接口限流，请 7 秒后再试/, name);
    assert.equal(backend.requests().length, requests, name);
    assert.deepEqual([adapter.getConnectionState().state, adapter.getLastError().operation], ["error", "official-draw"], name);
  }
});

test("a stored history seeds the official draw without skipping the next read", async (t) => {
  const backend = await startFakeBackend({ count: 5, latestIssue: "3500010" });
  t.after(() => backend.stop());
  const { adapter } = officialAdapter(backend);
  adapter.restoreHistory([{ issue: "3500001", digits: ["1", "2", "3"], openTime: "t" }, { issue: "3500000", digits: [0, 0, 0] }]);
  assert.deepEqual(adapter.getPageState().latestDraw, { issue: "3500001", digits: [1, 2, 3], sum: 6, openTime: "t", source: "zarn-online-api" });
  assert.equal((await adapter.getResult()).draw.issue, "3500010");
  adapter.reset();
  assert.deepEqual([adapter.latestDraw, adapter.externalRequestCount, adapter.loggedIn, adapter.getConnectionState().state], [null, 0, false, "idle"]);
});

test("official settings are clamped and a fetch is required", async () => {
  const fetchImpl = async () => {};
  const cases = [
    // [given, minPollMs, requestLimit, requestTimeoutMs]
    [{}, 60000, 10, 20000],
    [{ minPollMs: 500, requestLimit: 0, requestTimeoutMs: 10 }, 1000, 1, 1000],
    [{ minPollMs: "x", requestLimit: 999.9, requestTimeoutMs: null }, 60000, 200, 20000],
    [{ minPollMs: 55000.7, requestLimit: "25", requestTimeoutMs: 30000 }, 55000, 25, 30000],
  ];
  for (const [given, minPollMs, requestLimit, requestTimeoutMs] of cases) {
    const adapter = new OfficialDrawAdapter({ fetchImpl, ...given });
    assert.deepEqual([adapter.minPollMs, adapter.requestLimit, adapter.requestTimeoutMs], [minPollMs, requestLimit, requestTimeoutMs], JSON.stringify(given));
  }
  const saved = globalThis.fetch;
  globalThis.fetch = undefined;
  try {
    assert.throws(() => new OfficialDrawAdapter(), /官网开奖适配器缺少 fetch 实现/);
    // The page's fetch, like the web view's, runs only with the page as `this`.
    globalThis.fetch = function pageFetch() {
      if (this !== undefined && this !== globalThis) throw new TypeError("Illegal invocation");
      throw new Error("页面 fetch 已调用");
    };
    await assert.rejects(new OfficialDrawAdapter({ sleep: async () => {} }).fetchLatest(), /页面 fetch 已调用/);
  } finally {
    globalThis.fetch = saved;
  }
});
