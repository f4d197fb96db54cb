import test from "node:test";
import assert from "node:assert/strict";
import { isLegacyExtensionState, migrateLegacyExtensionState } from "../../../src/core/legacy-extension-migration.js";

const custom = (id, extra = {}) => ({ id, name: `策略${id}`, type: "custom-set", play: "two", codes: ["12", "34"], ...extra });

test("a save is recognised by its strategy list and one of the extension's keys", () => {
  const cases = [
    [{ strategies: [], settings: {} }, false],
    [{ strategies: [], settings: {}, version: 2 }, true],
    [{ strategies: [], accountHistory: [] }, true],
    [{ strategies: {}, version: 2 }, false],
    [[], false],
    [null, false],
  ];
  for (const [value, expected] of cases) assert.equal(isLegacyExtensionState(value), expected, JSON.stringify(value));
  assert.throws(() => migrateLegacyExtensionState({ strategies: [custom("a")] }), /不是可识别的旧浏览器扩展配置或状态文件/);
  assert.throws(
    () => migrateLegacyExtensionState({ version: 1, strategies: [{ id: "u", type: "union-monitor", play: "two" }] }),
    /旧配置中没有可迁移的策略/,
  );
});

test("strategies: follow-category split, unique ids, dropped types and code normalisation", () => {
  const saved = {
    version: "0.9",
    runtimeVersion: "0.9.7",
    strategies: [
      { id: "follow-hundreds", name: "百位单双大小跟随", type: "follow-category", play: "one", enabled: true, maxRounds: "3.7" },
      { id: "f2", name: "十位跟随", type: "follow-category", play: "one" },
      custom("x", { enabled: "true", executionMode: "inherit", ladder: [] }),
      custom("x", { codes: [], codesText: "５６ 56 7 89", onLadderEnd: "stop" }),
      { id: "u", name: "并集", type: "union-monitor", play: "two" },
      { id: "p4", name: "四定", type: "custom-set", play: "four" },
      { id: "", name: "", type: "random-coverage", play: "two" },
      { id: "t", name: "", type: "trend-monitor", play: "two", codesText: "01,02", monitorMode: "streak" },
      { id: "alt", name: "AB", type: "alternate-set", play: "one", crossCodesA: ["1", "2"], alternateCodesB: "3 4" },
      "not a strategy",
    ],
  };
  const { strategies, report } = migrateLegacyExtensionState(saved);
  const byId = Object.fromEntries(strategies.map((strategy) => [strategy.id, strategy]));
  assert.deepEqual(
    strategies.map((strategy) => [strategy.id, strategy.type, strategy.name]),
    [
      ["follow-hundreds", "follow-size", "百位大小跟随"],
      ["follow-parity-hundreds", "follow-parity", "百位单双跟随"],
      ["f2", "follow-size", "十位跟随（大小）"],
      ["f2-parity", "follow-parity", "十位跟随（单双）"],
      ["x", "custom-set", "策略x"],
      ["x-2", "custom-set", "策略x"],
      ["t", "trend-monitor", "t"],
      ["alt", "alternate-set", "AB"],
    ],
  );
  assert.ok(strategies.every((strategy) => strategy.executionMode === "rehearsal"));
  assert.deepEqual([byId["follow-hundreds"].enabled, byId["follow-hundreds"].maxRounds, byId.x.enabled], [true, 3, false]);
  assert.deepEqual([byId.x.ladder, byId.x.onLadderEnd, byId["x-2"].onLadderEnd], [[1], "reset", "stop"]);
  assert.deepEqual([byId["x-2"].codes, byId["x-2"].codesText], [["56", "89"], "56 89"]);
  assert.deepEqual([byId.t.codes, byId.t.monitorDirection], [["01", "02"], "reverse"]);
  assert.deepEqual([byId.alt.alternateCodesA, byId.alt.alternateCodesB], [["1", "2"], ["3", "4"]]);
  assert.deepEqual(report.removedStrategyIds, ["u", "p4"]);
  assert.equal(report.sourceVersion, "0.9.7");
  assert.equal(report.strategyCount, 8);
});

test("a follow-category id already used by another strategy moves its halves aside", () => {
  const saved = {
    version: 1,
    strategies: [
      { id: "f", name: "跟随", type: "follow-category", play: "one" },
      custom("f"),
      custom("f-parity"),
    ],
  };
  const ids = migrateLegacyExtensionState(saved).strategies.map((strategy) => strategy.id);
  assert.deepEqual(ids, ["f-size", "f-parity-imported", "f", "f-parity"]);
});

test("runtimes carry their counters into one bucket; ladder state and plans are left behind", () => {
  const counters = { rounds: 10, wins: 12, losses: 3, consecutiveLosses: 4, maxConsecutiveLosses: 2, net: "-5.5", step: 3, runRounds: 7, winPoints: 8, pending: { id: "p" } };
  const cases = [
    [{ dryRun: true }, "rehearsal"],
    [{}, "rehearsal"],
    [{ dryRun: false }, "live"],
  ];
  for (const [settings, bucket] of cases) {
    const saved = {
      version: 1,
      settings,
      strategies: [{ id: "f", name: "跟随", type: "follow-category", play: "one" }, custom("c")],
      runtimes: { f: counters, c: { rounds: 2, wins: 1 }, gone: { rounds: 1 } },
    };
    const { runtimes, strategies, report } = migrateLegacyExtensionState(saved);
    assert.deepEqual(Object.keys(runtimes).sort(), ["c", "f"]);
    assert.deepEqual(report.unassignedRuntimeIds, ["gone"]);
    assert.equal(report.sourceWasDryRun, bucket === "rehearsal");
    const stats = runtimes.f.statistics[bucket];
    assert.deepEqual(
      [stats.rounds, stats.wins, stats.losses, stats.net, stats.consecutiveLosses, stats.maxConsecutiveLosses],
      [10, 10, 0, -5.5, 4, 4],
    );
    assert.equal(runtimes.f.statistics[bucket === "live" ? "rehearsal" : "live"].rounds, 0);
    assert.deepEqual([runtimes.f.step, runtimes.f.pending, runtimes.f.stopped], [0, null, false]);
    assert.deepEqual(
      [runtimes.f.legacyImported.mode, runtimes.f.legacyImported.sourceStep, runtimes.f.legacyImported.sourceRunRounds],
      [bucket, 3, 7],
    );
    assert.ok(strategies.every((strategy) => strategy.executionMode === "rehearsal"));
  }
});

test("draws, logs, settings and the archive", () => {
  const draws = [
    { issue: " 0100 ", digits: [1, 2, 3], time: "t" },
    { issue: "123456789", digits: [1, 2, 3] },
    { issue: "0099", digits: [1, 2] },
    { issue: "0098", digits: [1, 12, 3] },
    { issue: "0100", digits: [4, 5, 6] },
    ...Array.from({ length: 505 }, (_, index) => ({ issue: String(1000 + index), digits: ["1", 2, 3] })),
  ];
  const saved = {
    runtimeVersion: "",
    version: 5,
    strategies: [custom("c")],
    drawHistory: draws,
    logs: Array.from({ length: 600 }, (_, index) => ({ index })),
    settings: {
      dryRun: false, armed: true, engineRunning: true, liveExecutionAuthorized: true, bankroll: "abc", stopLoss: "",
      takeProfit: "300", payoutMode: "net", odds: { one: 9.5, two: "97" }, maxCodesPerCommand: 0, maxCommandLength: 800,
      selectors: { input: "#x" },
    },
    accountHistory: Array.from({ length: 700 }, (_, index) => ({ index })),
    historicalPlans: Array.from({ length: 250 }, (_, index) => ({ index })),
    page: { latestAccount: { balance: 5 }, roundStatus: "bad" },
  };
  const result = migrateLegacyExtensionState(saved);
  assert.equal(result.drawHistory.length, 500);
  assert.deepEqual(result.drawHistory[0], { issue: "0100", digits: [1, 2, 3], sum: 6, time: "t" });
  assert.deepEqual(result.drawHistory[1].digits, [1, 2, 3]);
  assert.equal(result.drawHistory.at(-1).issue, "1498");
  assert.equal(result.logs.length, 500);
  assert.deepEqual(result.settings, {
    bankroll: 0, stopLoss: 0, takeProfit: 300, maxRoundCost: 0, maxConsecutiveLosses: 0, payoutMode: "net",
    odds: { one: 9.5, two: 98, three: 980 }, maxCodesPerCommand: 40, maxCommandLength: 800,
    engineRunning: false, armed: false, dryRun: true, offlineOnly: true, runMode: "mock-auto", selectors: {},
  });
  const archive = result.legacyArchive;
  assert.deepEqual([archive.source, archive.sourceVersion, archive.accountHistory.length, archive.historicalPlans.length], ["chrome-extension", "5", 500, 200]);
  assert.deepEqual(archive.pageSnapshot, { latestDraw: result.drawHistory[0], latestAccount: { balance: 5 }, roundStatus: null });
  assert.deepEqual(archive.report, result.report);
  assert.equal(result.report.drawCount, 500);
});
