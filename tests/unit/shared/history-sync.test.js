import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { syncHistoryPages, createHistoryPageFetcher, rateLimitWaitSeconds } from "../../../src/shared/history-sync.js";
import { startFakeBackend, generateDraws } from "../../fixtures/fake-backend/server.js";

const HISTORY = "GET /api/v1/client/history";
let backend;

before(async () => {
  backend = await startFakeBackend({ count: 3000, latestIssue: "3500000" });
});
after(() => backend.stop());
beforeEach(() => {
  backend.clearScenario();
  backend.clearRequests();
});

// A page reader against the fake service whose waits are recorded, not slept.
function reader(options = {}) {
  const waits = [];
  const fetchPage = createHistoryPageFetcher({
    serverBaseUrl: backend.bases.server,
    upstreamBaseUrl: backend.bases.official,
    fallbackBaseUrl: backend.bases.fallback,
    fetchImpl: backend.fetch,
    sleep: async (ms) => { waits.push(ms); },
    ...options,
  });
  return { fetchPage, waits };
}

function sync(options = {}) {
  const { fetchPage, waits } = reader(options.reader);
  const delays = [];
  const progress = [];
  const run = syncHistoryPages({
    fetchPage,
    delay: async (ms) => { delays.push(ms); },
    onProgress: (report) => progress.push(report),
    ...options.sync,
  });
  return { run, waits, delays, progress };
}

const paths = () => backend.requests().map((entry) => `${entry.path}?${new URLSearchParams(entry.query)}`);

test("pages backwards through the proxy until the target count", async () => {
  const { run, progress } = sync({ sync: { targetCount: 2500 } });
  const result = await run;
  assert.deepEqual([result.fetched, result.count, result.latestIssue, result.earliestIssue], [3000, 3000, "3500000", "3497001"]);
  assert.deepEqual(paths(), [
    "/api/v1/client/history?limit=1000",
    "/api/v1/client/history?limit=1000&from_issue=3499001",
    "/api/v1/client/history?limit=1000&from_issue=3498001",
  ]);
  assert.deepEqual(progress, [{ fetched: 1000, count: 1000 }, { fetched: 2000, count: 2000 }, { fetched: 3000, count: 3000 }]);
  const [newest] = backend.draws();
  assert.deepEqual(result.merged[0], { ...newest, sum: newest.digits[0] + newest.digits[1] + newest.digits[2] });
});

test("stops at the target issue, at once when the initial history reaches it", async () => {
  const result = await sync({ sync: { targetIssue: "3498500" } }).run;
  assert.equal(result.fetched, 2000);
  assert.equal(backend.requests().length, 2);

  backend.clearRequests();
  const initial = generateDraws({ count: 10, latestIssue: "3498505" }).map((d) => ({ issue: d.issue, digits: d.digits }));
  const early = await sync({ sync: { initial, targetIssue: "3498500" } }).run;
  assert.deepEqual([early.fetched, early.count, backend.requests().length], [0, 10, 0]);

  await assert.rejects(sync({ sync: { targetIssue: "34985x" } }).run, { message: "同步目标期号只能包含数字" });
  await assert.rejects(syncHistoryPages({}), { message: "历史同步缺少分页读取函数" });
});

test("empty pages that claim more are retried three times, 800 ms apart", async () => {
  const emptyPage = { json: { data: { list: [], has_more: true, next_from_issue: "3499999" } } };
  for (const [times, fetched, retries] of [[2, 1000, 2], [4, 0, 3]]) {
    backend.clearRequests();
    backend.setScenario({ [HISTORY]: { ...emptyPage, times } });
    const { run, delays, progress } = sync({ sync: { targetCount: 1000 } });
    const result = await run;
    assert.equal(result.fetched, fetched, `${times} empty pages`);
    assert.deepEqual(delays, Array(retries).fill(800));
    assert.deepEqual(progress.filter((p) => p.retrying).length, retries);
    assert.equal(backend.requests().length, retries + 1);
  }
});

test("a page that hands back the cursor just used ends the sync", async () => {
  backend.setScenario({
    [HISTORY]: { json: { data: { list: [{ issue: "5000", numbers: "1,2,3" }], has_more: true, next_from_issue: "5000" } } },
  });
  const result = await sync().run;
  assert.deepEqual([result.fetched, result.count], [2, 1]);
  assert.deepEqual(paths(), ["/api/v1/client/history?limit=1000", "/api/v1/client/history?limit=1000&from_issue=5000"]);
});

test("429 answers wait as asked, then the next source takes over", async () => {
  const limited = (headers, json, times) => ({ [HISTORY]: { status: 429, headers, json, times } });
  for (const [label, scenario, waits, winner] of [
    ["header 12", limited({ "retry-after": "12" }, {}, 2), [12000, 12000], "/api/v1/client/history"],
    ["header 90", limited({ "retry-after": "90" }, {}, 1), [30000], "/api/v1/client/history"],
    ["body retry_after", limited({}, { retry_after: 2 }, 1), [2000], "/api/v1/client/history"],
    ["neither", limited({}, {}, 1), [5000], "/api/v1/client/history"],
    ["third 429", limited({ "retry-after": "1" }, {}, 3), [1000, 1000], "/official/index.php"],
  ]) {
    backend.clearRequests();
    backend.setScenario(scenario);
    const { fetchPage, waits: seen } = reader();
    const page = await fetchPage({ fromIssue: "" });
    assert.deepEqual(seen, waits, label);
    assert.equal(backend.requests().at(-1).path, winner, label);
    assert.equal(page.list[0].issue, "3500000", label);
  }
  assert.deepEqual(
    [["12", null], ["0.2", null], [undefined, { retry_after: "3" }], ["abc", null], [" ", { retry_after: -4 }]]
      .map(([header, body]) => rateLimitWaitSeconds(header, body)),
    [12, 1, 3, 5, 1],
  );
});

test("sources are tried in order; a failed sync keeps what it merged", async () => {
  backend.setScenario({ [HISTORY]: { status: 500, json: {} } });
  const viaOfficial = await reader().fetchPage({ fromIssue: "3499000" });
  assert.deepEqual([viaOfficial.list.length, viaOfficial.hasMore, viaOfficial.nextFromIssue], [200, true, "3498800"]);
  assert.deepEqual(backend.requests().map((r) => r.path), ["/api/v1/client/history", "/official/index.php"]);

  backend.clearRequests();
  const insecure = await reader({ serverBaseUrl: backend.url.replace("https:", "http:") }).fetchPage({});
  assert.equal(insecure.list.length, 200);
  assert.deepEqual(backend.requests().map((r) => r.path), ["/official/index.php"], "an http server base is never asked");

  backend.setScenario({ "/official/index.php": { status: 503, text: "down" }, [HISTORY]: { status: 500, json: {} } });
  const viaFallback = await reader().fetchPage({});
  assert.equal(viaFallback.list.length, 1000, "the fallback is asked for the page's limit");

  backend.setScenario({
    [HISTORY]: { status: 500, json: {} },
    "/official/index.php": { status: 500, json: {} },
    "/api/v1/client/history": { status: 500, json: {} },
    "/fallback/api/proxy/jnd": { status: 502, text: "bad gateway" },
  });
  await assert.rejects(reader().fetchPage({}), { message: "历史数据同步失败：HTTP 502" });

  backend.clearScenario();
  backend.setScenario({ "/fallback/api/proxy/jnd": { abort: true } });
  const { fetchPage } = reader({ serverBaseUrl: "" });
  let calls = 0;
  const flaky = async (request) => {
    calls += 1;
    if (calls === 2) backend.setScenario({ "/official/index.php": { abort: true }, "/fallback/api/proxy/jnd": { abort: true } });
    return fetchPage(request);
  };
  const failure = await syncHistoryPages({ fetchPage: flaky, targetCount: 1000, delay: async () => {} }).catch((error) => error);
  assert.match(failure.message, /^历史数据同步失败：/);
  assert.deepEqual([failure.partial.fetched, failure.partial.count, failure.partial.latestIssue], [200, 200, "3500000"]);
});

test("a sync pages on until it joins the cached draws, and mends a hole an earlier sync left", async () => {
  const cached = (count, latestIssue) => generateDraws({ count, latestIssue }).map((d) => ({ issue: d.issue, digits: d.digits }));
  const cases = [
    // [name, cache, options, requests, earliest issue]
    ["cache behind the newest page", cached(1000, "3498000"), { targetCount: 1500 }, 2, "3497001"],
    ["cache with a hole inside the target", [...cached(500, "3500000"), ...cached(1000, "3498000")], { targetCount: 1200 }, 2, "3497001"],
    ["hole inside the range down to a target issue", [...cached(500, "3500000"), ...cached(1000, "3498000")], { targetIssue: "3497500" }, 2, "3497001"],
  ];
  for (const [name, initial, options, requests, earliest] of cases) {
    backend.clearRequests();
    const result = await sync({ sync: { initial, ...options } }).run;
    assert.equal(backend.requests().length, requests, name);
    assert.deepEqual([result.count, result.latestIssue, result.earliestIssue], [3000, "3500000", earliest], name);
  }

  // A cache that already holds the newest draws without a hole is not paged through again.
  backend.clearRequests();
  const whole = await sync({ sync: { initial: cached(3000, "3500000"), targetCount: 2500 } }).run;
  assert.deepEqual([backend.requests().length, whole.count], [1, 3000]);
});

test("a source that does not answer in time is given up and the next one asked", async () => {
  backend.setScenario({ [HISTORY]: { drop: true } });
  const page = await reader({ requestTimeoutMs: 2000 }).fetchPage({});
  assert.equal(page.list[0].issue, "3500000");
  assert.deepEqual(backend.requests().map((r) => [r.path, r.outcome]), [["/api/v1/client/history", "dropped"], ["/official/index.php", "answered"]]);

  backend.setScenario({ [HISTORY]: { drop: true }, "/official/index.php": { drop: true }, "/fallback/api/proxy/jnd": { drop: true } });
  await assert.rejects(reader({ requestTimeoutMs: 100 }).fetchPage({}), { message: /^历史数据同步失败：请求超时/ });
});
