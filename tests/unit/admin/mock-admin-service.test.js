import { test } from "node:test";
import assert from "node:assert/strict";
import { AdminApiPort } from "../../../src/admin/api-port.js";
import { createMockApiPort } from "../../../src/admin/mock-api-port.js";
import {
  INVALID_LOGIN_URL_MESSAGE,
  MOCK_STATE_STORAGE_KEY,
  MockAdminService,
} from "../../../src/admin/mock-admin-service.js";
import {
  PLATFORM_PROFILE_IDS,
  PLATFORM_REGISTRY_STORAGE_KEY,
  loadPlatformProfiles,
  mergePlatformProfiles,
} from "../../../src/core/platform-registry.js";

const NOW = "2026-03-04T05:06:07.000Z";

// A local storage whose writes can be made to fail.
function storageWith(items = {}, { failWrites = false } = {}) {
  const map = new Map(Object.entries(items));
  return {
    map,
    getItem: (key) => (map.has(key) ? map.get(key) : null),
    setItem(key, value) {
      if (failWrites) throw new Error("QuotaExceededError");
      map.set(key, String(value));
    },
    removeItem: (key) => map.delete(key),
  };
}

const stored = (storage, key) => JSON.parse(storage.map.get(key));
const patch = (service, id, body) => service.request(`/api/v1/admin/platforms/${id}`, { method: "patch", body });

test("construction merges the stored list and persists state then registry at once", () => {
  const storage = storageWith({
    [MOCK_STATE_STORAGE_KEY]: JSON.stringify({
      schemaVersion: 1,
      source: "local-mock",
      generatedAt: "2026-01-01T00:00:00.000Z",
      platforms: [{ id: "page-2", loginUrl: "https://Entry.Example:8443/x", subtitle: "二号", enabled: false, adapterKind: "evil" }],
    }),
  });
  const order = [];
  const setItem = storage.setItem;
  storage.setItem = (key, value) => (order.push(key), setItem(key, value));
  const service = new MockAdminService({ storage, now: NOW });

  assert.deepEqual(order, [MOCK_STATE_STORAGE_KEY, PLATFORM_REGISTRY_STORAGE_KEY]);
  const state = stored(storage, MOCK_STATE_STORAGE_KEY);
  assert.equal(state.generatedAt, "2026-01-01T00:00:00.000Z");
  assert.deepEqual(state.platforms.map((p) => p.id), PLATFORM_PROFILE_IDS);
  const page2 = state.platforms[2];
  assert.deepEqual([page2.name, page2.loginUrl, page2.subtitle, page2.enabled, page2.adapterKind],
    ["entry.example:8443", "https://entry.example:8443/x", "二号", false, "legacy-page-2"]);
  // The registry holds the same six profiles, whole, and a console reads them back unchanged.
  assert.deepEqual(stored(storage, PLATFORM_REGISTRY_STORAGE_KEY), state.platforms);
  assert.deepEqual(loadPlatformProfiles(storage), state.platforms);
  assert.deepEqual(service.state.platforms, state.platforms);
});

test("a missing, unreadable or unversioned state starts fresh from the built-in profiles", () => {
  for (const text of [undefined, "{", "null", JSON.stringify({ schemaVersion: 0, platforms: [{ id: "page-1", enabled: false }] })]) {
    const storage = storageWith(text === undefined ? {} : { [MOCK_STATE_STORAGE_KEY]: text });
    const service = new MockAdminService({ storage, now: NOW });
    assert.deepEqual(stored(storage, MOCK_STATE_STORAGE_KEY), {
      schemaVersion: 1,
      source: "local-mock",
      generatedAt: NOW,
      platforms: mergePlatformProfiles(),
    }, String(text));
    assert.equal(service.state.platforms[1].enabled, true);
  }
  assert.throws(() => new MockAdminService({ storage: null, now: "not a time" }), { message: "Mock 服务时间无效" });
});

test("routes, methods and the results of the auth answers", async () => {
  const service = new MockAdminService({ storage: null, now: NOW });
  const refusals = [
    ["/admin", "GET", "页面入口不能作为 API"],
    ["/admin/?x=1", "GET", "页面入口不能作为 API"],
    ["/api/v2/admin/platforms", "GET", "Mock 管理服务只接受 /api/v1/* 接口"],
    ["admin/platforms", "GET", "Mock 管理服务只接受 /api/v1/* 接口"],
    ["/api/v1/admin/platforms", "POST", "页面配置集合只读"],
    ["/api/v1/admin/platforms/page-2", "DELETE", "页面配置不支持该方法"],
    ["/api/v1/admin/platforms/page-2/x", "GET", "未知 Mock API：/api/v1/admin/platforms/page-2/x"],
    ["/api/v1/admin/users", "GET", "未知 Mock API：/api/v1/admin/users"],
  ];
  for (const [path, method, message] of refusals) {
    await assert.rejects(service.request(path, { method }), { message }, `${method} ${path}`);
  }

  const list = await service.request("/api/v1/admin/platforms?fresh=1");
  assert.equal(list.ok, true);
  assert.equal(list.source, "local-mock");
  list.platforms[0].loginUrl = "https://changed.example/";
  assert.notEqual(service.state.platforms[0].loginUrl, "https://changed.example/", "answers are copies");

  for (const id of ["page-6", "%E0%A4%A", "Page-1", "%20page-1"]) {
    assert.deepEqual(await patch(service, id, { enabled: false }), { ok: false, source: "local-mock", platform: null }, id);
  }
  assert.equal((await service.request("/api/v1/admin/platforms/page-new-home")).platform.id, "page-new-home");

  const login = await service.request("/api/v1/admin/auth/mock-login", { method: "POST", body: { displayName: `  ${"名".repeat(45)} ` } });
  assert.match(login.sessionId, /^mock-admin-session-[0-9a-z]+$/);
  assert.deepEqual({ ...login, sessionId: "" }, {
    ok: true, source: "local-mock", sessionId: "", role: "admin", displayName: "名".repeat(40), issuedAt: NOW, credentialsStored: false,
  });
  assert.equal((await service.request("/api/v1/admin/auth/mock-login", { body: "x" })).displayName, "Mock 管理员");
  assert.deepEqual(await service.request("/api/v1/admin/auth/mock-session", { method: "POST", body: { sessionId: "s1", displayName: "甲" } }),
    { ok: true, source: "local-mock", sessionId: "s1", role: "admin", displayName: "甲", active: true });
  assert.deepEqual(await service.request("/api/v1/admin/auth/mock-logout", { method: "POST" }),
    { ok: true, source: "local-mock", sessionId: "", role: "admin", displayName: "Mock 管理员", active: false });
  assert.equal(service.externalRequestCount, 0);
});

test("a page-entry change: address rule, name from the host, subtitle cut, absent fields kept", async () => {
  const storage = storageWith();
  const service = new MockAdminService({ storage, now: NOW });
  const cases = [
    [{ loginUrl: " HTTPS://Zarn.Example:8443/Path?q=1 " }, { loginUrl: "https://zarn.example:8443/Path?q=1", name: "zarn.example:8443" }],
    [{ loginUrl: "http://10.0.0.9" }, { loginUrl: "http://10.0.0.9/", name: "10.0.0.9" }],
    [{ subtitle: `  ${"说".repeat(130)}` }, { subtitle: "说".repeat(120) }],
    [{ subtitle: "" }, { subtitle: "" }],
    [{ enabled: "true" }, { enabled: false }],
    [{ enabled: true, adapterKind: "x", id: "page-1", allowedHosts: [] }, { enabled: true, adapterKind: "legacy-page-2", id: "page-2" }],
    [{ loginUrl: "   " }, { loginUrl: null, name: "www.zarn-two.example" }],
    [{ loginUrl: "https://back.example/" }, { loginUrl: "https://back.example/" }],
    [{ loginUrl: null }, { loginUrl: null, name: "www.zarn-two.example" }],
  ];
  for (const [body, expected] of cases) {
    const before = structuredClone(service.state.platforms[2]);
    const { platform } = await patch(service, "page-2", body);
    const after = { ...before, ...expected };
    if (!("name" in expected) && "loginUrl" in expected) after.name = new URL(expected.loginUrl).host;
    assert.deepEqual(platform, after, JSON.stringify(body));
    assert.deepEqual(stored(storage, PLATFORM_REGISTRY_STORAGE_KEY)[2], after, "persisted with every change");
  }
  assert.deepEqual(service.state.platforms[3], mergePlatformProfiles()[3], "other entries untouched");
});

test("a refused address changes and stores nothing", async () => {
  const storage = storageWith();
  const service = new MockAdminService({ storage, now: NOW });
  await patch(service, "page-3", { subtitle: "旧说明" });
  const before = storage.map.get(PLATFORM_REGISTRY_STORAGE_KEY);
  for (const loginUrl of ["ftp://files.example/", "https://user:secret@zarn.example/", "https://:pw@zarn.example/",
    "javascript:alert(1)", "zarn.example", "data:text/html,x", 42]) {
    await assert.rejects(patch(service, "page-3", { loginUrl, subtitle: "新说明", enabled: false }),
      { message: INVALID_LOGIN_URL_MESSAGE }, String(loginUrl));
  }
  assert.equal(storage.map.get(PLATFORM_REGISTRY_STORAGE_KEY), before);
  assert.deepEqual([service.state.platforms[3].subtitle, service.state.platforms[3].enabled], ["旧说明", true]);
});

test("storage that is missing or full leaves the store working in memory", async () => {
  for (const storage of [null, storageWith({}, { failWrites: true })]) {
    const service = new MockAdminService({ storage, now: NOW });
    const { platform } = await patch(service, "page-5", { enabled: false });
    assert.equal(platform.enabled, false);
    assert.equal((await service.request("/api/v1/admin/platforms")).platforms[5].enabled, false);
    if (storage) assert.equal(storage.map.size, 0);
  }
  // A passed-in state is used instead of the stored one, and copied.
  const state = { schemaVersion: 1, platforms: [{ id: "page-1", enabled: false }] };
  const service = new MockAdminService({ state, storage: storageWith(), now: NOW });
  assert.equal(service.state.platforms[0].enabled, false);
  assert.deepEqual(state.platforms, [{ id: "page-1", enabled: false }]);
});

test("the port maps each operation onto its path, method, body and actor", async () => {
  const calls = [];
  const port = new AdminApiPort({ request: async (path, options) => (calls.push([path, options]), { ok: true }) });
  const actor = { role: "admin", name: "甲" };
  await port.listPlatforms(actor);
  await port.getPlatform("page new/1", actor);
  await port.updatePlatform("page-2", { enabled: false }, actor);
  await port.adminLogin({ displayName: "甲" });
  await port.adminLogout();
  await port.adminSession({ sessionId: "s" });
  const admin = { role: "admin" };
  assert.deepEqual(calls, [
    ["/api/v1/admin/platforms", { method: "GET", actor }],
    ["/api/v1/admin/platforms/page%20new%2F1", { method: "GET", actor }],
    ["/api/v1/admin/platforms/page-2", { method: "PATCH", body: { enabled: false }, actor }],
    ["/api/v1/admin/auth/mock-login", { method: "POST", body: { displayName: "甲" }, actor: admin }],
    ["/api/v1/admin/auth/mock-logout", { method: "POST", body: {}, actor: admin }],
    ["/api/v1/admin/auth/mock-session", { method: "POST", body: { sessionId: "s" }, actor: admin }],
  ]);
  assert.deepEqual(port.getDiagnostics(), { source: "transport", externalRequestCount: null });
  assert.throws(() => new AdminApiPort(), { message: "API 端口需要注入 request 传输层" });
  assert.throws(() => new AdminApiPort({ request: "fetch" }), { message: "API 端口需要注入 request 传输层" });

  for (const service of [undefined, {}, { request: 1 }]) {
    assert.throws(() => createMockApiPort(service), { message: "Mock API 端口缺少可用服务" });
  }
  const mockPort = createMockApiPort(new MockAdminService({ storage: null, now: NOW }));
  assert.deepEqual(mockPort.getDiagnostics(), { source: "local-mock", externalRequestCount: 0 });
  assert.equal((await mockPort.updatePlatform("page-4", { enabled: false }, admin)).platform.enabled, false);
  assert.equal((await mockPort.getPlatform("page-4", admin)).platform.enabled, false);
});
