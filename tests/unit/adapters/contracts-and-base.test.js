import test from "node:test";
import assert from "node:assert/strict";
import {
  ADAPTER_CONTRACTS,
  AccountAdapter,
  PlatformAdapter,
  assertAdapterContracts,
} from "../../../src/adapters/contracts.js";
import { BasePlatformAdapter, MAX_ADAPTER_LOGS } from "../../../src/adapters/base-platform-adapter.js";

const PLATFORM_METHODS = PlatformAdapter.methods;

function adapterWith(methods) {
  return Object.fromEntries(methods.map((name) => [name, () => null]));
}

test("contracts name the missing operations in their own order", () => {
  const cases = [
    { adapter: adapterWith(PLATFORM_METHODS.filter((m) => m !== "getLogs" && m !== "reset")), message: "PlatformAdapter 缺少接口: getLogs, reset" },
    { adapter: null, message: `PlatformAdapter 缺少接口: ${PLATFORM_METHODS.join(", ")}` },
    { adapter: { ...adapterWith(PLATFORM_METHODS), submitAction: "not a function" }, message: "PlatformAdapter 缺少接口: submitAction" },
  ];
  for (const { adapter, message } of cases) {
    assert.throws(() => PlatformAdapter.assert(adapter), { message });
  }
  const complete = adapterWith(PLATFORM_METHODS);
  assert.equal(PlatformAdapter.assert(complete), complete);
  assert.deepEqual(ADAPTER_CONTRACTS.map((c) => c.name), ["AccountAdapter", "ResultAdapter", "PlatformAdapter", "DataAdapter"]);
  assert.ok(Object.isFrozen(ADAPTER_CONTRACTS) && Object.isFrozen(AccountAdapter.methods));
  // The first failing contract of the list throws: login is checked first.
  assert.throws(() => assertAdapterContracts(adapterWith(PLATFORM_METHODS)), { message: "AccountAdapter 缺少接口: login" });
  const everything = adapterWith([...PLATFORM_METHODS, "login"]);
  assert.equal(assertAdapterContracts(everything), everything);
});

test("the log keeps the newest 200 entries and getLogs bounds its limit", () => {
  const adapter = new BasePlatformAdapter({ profileId: "page-2", slot: "account-2" });
  for (let index = 0; index <= MAX_ADAPTER_LOGS; index += 1) adapter.log("test", `entry ${index}`);
  assert.equal(adapter.getLogs().length, MAX_ADAPTER_LOGS);
  assert.equal(adapter.getLogs({ limit: 1 })[0].detail, "entry 200");
  assert.equal(adapter.getLogs().at(-1).detail, "entry 1");
  const limits = [
    [0, 200],
    [-1, 0],
    [2.7, 2],
    [undefined, 200],
    ["many", 200],
    [500, 200],
  ];
  for (const [limit, count] of limits) assert.equal(adapter.getLogs({ limit }).length, count, `limit ${limit}`);
  const entry = adapter.log("submit", "x", "warning", { issue: "123" });
  assert.deepEqual(
    { ...entry, time: "" },
    { time: "", level: "warning", type: "submit", detail: "x", profileId: "page-2", sessionKey: "page-2:account-2", issue: "123" },
  );
  adapter.getLogs()[0].detail = "changed by a caller";
  assert.equal(adapter.getLogs()[0].detail, "x");
});

test("errors are recorded with their defaults and cleared by source", () => {
  const cases = [
    { error: new Error("boom"), name: "Error", message: "boom" },
    { error: new TypeError("bad"), name: "TypeError", message: "bad" },
    { error: "页面消失", name: "AdapterError", message: "页面消失" },
    { error: null, name: "AdapterError", message: "Adapter 操作失败" },
    { error: {}, name: "AdapterError", message: "Adapter 操作失败" },
  ];
  for (const { error, name, message } of cases) {
    const adapter = new BasePlatformAdapter();
    const recorded = adapter.setError(error);
    assert.deepEqual([recorded.name, recorded.message, recorded.operation], [name, message, "adapter"]);
    assert.equal(adapter.connectionState, "error");
    assert.equal(adapter.getLogs()[0].type, "error");
  }

  const manual = new BasePlatformAdapter({ source: "manual-browser" });
  manual.setError(new Error("x"), "dom-read");
  manual.getLastError().message = "changed by a caller";
  assert.equal(manual.getConnectionState().lastError.message, "x");
  assert.equal(manual.clearError().state, "awaiting-manual-login");
  const plain = new BasePlatformAdapter();
  plain.setError(new Error("x"));
  assert.equal(plain.clearError().state, "idle");

  const untouched = new BasePlatformAdapter();
  untouched.setConnectionState("connected");
  assert.equal(untouched.getLogs().length, 0, "no detail, no connection entry");
  untouched.clearError();
  assert.equal(untouched.connectionState, "connected");
  assert.equal(untouched.getLogs()[0].type, "error-cleared");
  assert.equal(untouched.getLogs()[0].detail, "已清除 Adapter 错误状态");

  untouched.setConnectionState("error", "坏了");
  assert.equal(untouched.getLogs()[0].level, "error");
  untouched.reset();
  assert.deepEqual(untouched.getConnectionState(), {
    state: "idle",
    source: "unknown",
    profileId: "",
    sessionKey: ":main",
    lastSyncAt: null,
    lastError: null,
  });
});
