import { test } from "node:test";
import assert from "node:assert/strict";
import { createUpdateController } from "../../../src/ui/update-controller.js";
import { DEFERRED_KEY } from "../../../src/shared/update.js";

function memoryStorage(entries = {}) {
  const map = new Map(Object.entries(entries));
  return { getItem: (key) => (map.has(key) ? map.get(key) : null), setItem: (key, value) => map.set(key, String(value)), map };
}

const candidate = (version, extra = {}) => ({
  version,
  body: "修复若干问题",
  date: "2026-12-01",
  downloadUrl: "https://updates.example.test/setup.exe",
  rawJson: { version, url: "https://updates.example.test/setup.exe", notes: "修复若干问题", sha256: "ab" },
  downloadAndInstall: async () => {},
  ...extra,
});

// A controller over a source that answers from a list, recording what it reports.
function harness({ answers = [], storage = memoryStorage(), ...options } = {}) {
  const states = [];
  const offered = [];
  const queue = [...answers];
  const updater = {
    async check() {
      const next = queue.shift();
      if (next instanceof Error || typeof next === "string") throw next;
      return next ?? null;
    },
  };
  const controller = createUpdateController({
    currentVersion: "1.2.94",
    updater,
    storage,
    setIntervalFn: null,
    onState: (state) => states.push(state),
    onAvailable: (release, found) => offered.push({ release, found }),
    ...options,
  });
  return { controller, states, offered, storage, queue };
}

test("a check reports what the source found", async () => {
  for (const [label, answer, storage, status, error] of [
    ["nothing newer", null, undefined, "current"],
    ["newer", candidate("1.2.95"), undefined, "available"],
    ["put off", candidate("1.2.95"), { [DEFERRED_KEY]: "1.2.95" }, "deferred"],
    ["server writes v", candidate("v1.2.95"), { [DEFERRED_KEY]: "1.2.95" }, "deferred"],
    ["source fails", new Error("更新检查失败：HTTP 500"), undefined, "failed", "更新检查失败：HTTP 500"],
    ["host rejects with a text", "network down", undefined, "failed", "network down"],
    ["http package address", candidate("1.2.95", { downloadUrl: "http://updates.example.test/a.exe" }), undefined, "failed", "更新包地址无效"],
    ["version unreadable", candidate("latest", { rawJson: {} }), undefined, "failed", "更新元数据版本无效"],
  ]) {
    const h = harness({ answers: [answer], storage: memoryStorage(storage) });
    const result = await h.controller.check();
    assert.equal(result.status, status, label);
    assert.deepEqual(h.states.map((s) => s.status), ["checking", status], label);
    assert.ok(h.states.every((s) => s.currentVersion === "1.2.94" && s.canContinue === true), label);
    const last = h.states.at(-1);
    if (error) {
      assert.equal(result.error, error, label);
      assert.deepEqual([last.error, last.stage], [error, "check"], label);
    }
    assert.equal(h.offered.length, status === "available" ? 1 : 0, label);
    if (status === "available" || status === "deferred") {
      assert.equal(last.release.version, "1.2.95", label);
      assert.equal(h.controller.currentRelease.notes, "修复若干问题", label);
    }
  }
});

test("the release takes the raw answer's fields over the candidate's, but its own address", async () => {
  const h = harness({
    answers: [candidate("1.2.95", { body: "", rawJson: { version: "1.2.96", notes: "原始说明", pub_date: "2026-12-02", url: "https://other.example.test/x.exe" } })],
  });
  await h.controller.check();
  const release = h.controller.currentRelease;
  assert.deepEqual([release.version, release.notes, release.pubDate, release.url], ["1.2.96", "原始说明", "2026-12-02", "https://updates.example.test/setup.exe"]);
});

test("without a source, or while a check runs, a check answers unavailable and reports nothing", async () => {
  const none = harness({ updater: null });
  assert.deepEqual(await none.controller.check(), { status: "unavailable", currentVersion: "1.2.94" });
  assert.deepEqual(none.states, []);

  let release;
  const slow = harness({ updater: { check: () => new Promise((resolve) => (release = resolve)) } });
  const first = slow.controller.check();
  assert.deepEqual(await slow.controller.check(), { status: "unavailable", currentVersion: "1.2.94" });
  release(null);
  assert.equal((await first).status, "current");
  assert.deepEqual(slow.states.map((s) => s.status), ["checking", "current"]);
});

test("start checks once, then on the interval until stopped", async () => {
  const timers = [];
  const cleared = [];
  const h = harness({
    answers: [null, candidate("1.2.95")],
    intervalMs: 5000,
    setIntervalFn: (fn, ms) => timers.push({ fn, ms }) && "timer-1",
    clearIntervalFn: (id) => cleared.push(id),
  });
  await h.controller.start();
  await h.controller.start();
  assert.equal(timers.length, 1);
  assert.equal(timers[0].ms, 5000);
  assert.deepEqual(h.states.map((s) => s.status), ["checking", "current", "checking", "available"]);
  h.controller.stop();
  assert.deepEqual(cleared, ["timer-1"]);
});

test("not now remembers the version: it is not offered again, a newer one is", async () => {
  const storage = memoryStorage();
  const h = harness({ answers: [candidate("v1.2.95"), candidate("1.2.95"), candidate("1.2.96")], storage });
  await h.controller.check();
  h.controller.defer();
  assert.equal(storage.map.get(DEFERRED_KEY), "1.2.95");
  assert.equal(h.states.at(-1).status, "deferred");
  assert.ok(h.controller.currentUpdate, "the put-off version stays installable");

  assert.equal((await h.controller.check()).status, "deferred");
  assert.equal((await h.controller.check()).status, "available");
  assert.deepEqual(h.offered.map((o) => o.release.version), ["1.2.95", "1.2.96"]);
});

test("install reports progress below 100 until the installer has been handed over", async () => {
  const order = [];
  for (const [label, events, expected] of [
    ["with a length", [["Started", { contentLength: 1000 }], ["Progress", { chunkLength: 424 }], ["Progress", { chunkLength: 576 }]], [0, 42.4, 99, 100]],
    ["without a length", [["Started", {}], ["Progress", { chunkLength: 10 }]], [0, 0, 100]],
  ]) {
    const h = harness({
      answers: [candidate("1.2.95", {
        downloadAndInstall: async (onEvent) => {
          for (const [event, data] of events) onEvent({ event, data });
        },
      })],
      relaunch: () => order.push(`relaunch after ${h.states.at(-1).status}`),
    });
    await h.controller.check();
    await h.controller.install();
    const installing = h.states.filter((s) => s.status === "installing" || s.status === "installed");
    assert.deepEqual(installing.map((s) => s.progress), expected, label);
    assert.equal(installing.at(-1).status, "installed", label);
  }
  assert.deepEqual(order, ["relaunch after installed", "relaunch after installed"]);
});

test("a failed installation reports it, throws, and can be tried again with the same version", async () => {
  let attempts = 0;
  const h = harness({
    answers: [candidate("1.2.95", {
      downloadAndInstall: async () => {
        attempts += 1;
        if (attempts === 1) throw "更新包 SHA-256 校验失败，已放弃安装";
      },
    })],
  });
  await assert.rejects(h.controller.install(), { message: "当前没有可安装的更新" });
  await h.controller.check();
  await assert.rejects(h.controller.install(), { message: "更新包 SHA-256 校验失败，已放弃安装" });
  const failed = h.states.at(-1);
  assert.deepEqual([failed.status, failed.stage, failed.error, failed.canContinue], ["failed", "install", "更新包 SHA-256 校验失败，已放弃安装", true]);
  await h.controller.install();
  assert.equal(h.states.at(-1).status, "installed");
});
