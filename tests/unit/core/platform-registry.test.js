import { test } from "node:test";
import assert from "node:assert/strict";
import {
  PLATFORM_PROFILES,
  PLATFORM_PROFILE_IDS,
  PLATFORM_REGISTRY_STORAGE_KEY,
  PAGE_DEFAULT_URL_MIGRATIONS,
  getPlatformProfile,
  isPlatformProfileId,
  isRetiredDefaultLoginUrl,
  loadPlatformProfiles,
  mergePlatformProfiles,
  normalizePlatformLoginUrl,
  normalizePlatformLoginUrlInput,
  platformDomainName,
} from "../../../src/core/platform-registry.js";

const builtIn = (id) => PLATFORM_PROFILES.find((profile) => profile.id === id);
const merged = (overrides, id) => mergePlatformProfiles(overrides).find((profile) => profile.id === id);

test("profile ids: exactly the six, trimmed, nothing else", () => {
  assert.deepEqual(PLATFORM_PROFILES.map((p) => p.id), PLATFORM_PROFILE_IDS);
  for (const id of PLATFORM_PROFILE_IDS) assert.equal(isPlatformProfileId(id), true, id);
  const cases = [[" page-2 ", true], ["page-6", false], ["Page-1", false], ["", false], [null, false], ["toString", false]];
  for (const [id, expected] of cases) assert.equal(isPlatformProfileId(id), expected, String(id));
  assert.equal(getPlatformProfile(" page-4 ").adapterKind, "legacy-page-4");
  assert.throws(() => getPlatformProfile("page-6"), { message: "未知页面配置: page-6" });
  assert.throws(() => getPlatformProfile("  "), { message: "未知页面配置: 空" });
  assert.throws(() => getPlatformProfile(undefined), { message: "未知页面配置: 空" });
});

test("built-in profiles keep the deployment shape", () => {
  assert.ok(Object.isFrozen(PLATFORM_PROFILES) && Object.isFrozen(PLATFORM_PROFILES[0].recognition.selectors));
  const page1 = new URL(builtIn("page-1").loginUrl);
  assert.equal(page1.protocol, "http:");
  assert.match(page1.hostname, /^\d+\.\d+\.\d+\.\d+$/);
  assert.ok(page1.port);
  assert.equal(builtIn("page-1").name, page1.host);
  const hostCounts = { "page-1": undefined, "page-new-home": undefined, "page-2": 1, "page-3": 3, "page-4": 4, "page-5": 1 };
  for (const [id, count] of Object.entries(hostCounts)) assert.equal(builtIn(id).allowedHosts?.length, count, id);
  for (const id of ["page-2", "page-4", "page-5"]) assert.ok(!builtIn(id).loginUrl.endsWith("/"), id);
  const page3Hosts = builtIn("page-3").allowedHosts;
  assert.deepEqual(PAGE_DEFAULT_URL_MIGRATIONS["page-3"].hosts, page3Hosts.slice(1));
  assert.deepEqual(PAGE_DEFAULT_URL_MIGRATIONS["page-new-home"].hosts, [page3Hosts[1]]);
  assert.ok(builtIn("page-4").allowedHosts.includes(PAGE_DEFAULT_URL_MIGRATIONS["page-4"].hosts[0]));
});

test("login address normalisation", () => {
  const fb = "https://fallback.example/";
  const cases = [
    [null, null],
    [undefined, fb],
    ["   ", fb],
    ["https://Host.Example", "https://host.example/"],
    ["http://10.0.0.1:81/a?b=1", "http://10.0.0.1:81/a?b=1"],
    ["ftp://host.example/", fb],
    ["https://user:pw@host.example/", fb],
    ["https://user@host.example/", fb],
    ["not a url", fb],
    ["javascript:alert(1)", fb],
  ];
  for (const [value, expected] of cases) assert.equal(normalizePlatformLoginUrl(value, fb), expected, String(value));
  const inputCases = [
    ["host.example:8443/member/index", "https://host.example:8443/member/index"],
    ["HTTP://host.example", "http://host.example/"],
    ["  ", fb],
    ["user:pw@host.example", fb],
  ];
  for (const [value, expected] of inputCases) assert.equal(normalizePlatformLoginUrlInput(value, fb), expected, value);
  assert.equal(platformDomainName("http://10.0.0.1:81/x", "fb"), "10.0.0.1:81");
  assert.equal(platformDomainName(null, "fb"), "fb");
  assert.equal(platformDomainName("::", "fb"), "fb");
});

test("retired default hosts", () => {
  const [retired] = PAGE_DEFAULT_URL_MIGRATIONS["page-4"].hosts;
  assert.equal(isRetiredDefaultLoginUrl("page-4", `https://${retired.toUpperCase()}/login.html`), true);
  assert.equal(isRetiredDefaultLoginUrl("page-5", `https://${retired}/`), false);
  assert.equal(isRetiredDefaultLoginUrl("page-4", "not a url"), false);
  assert.equal(isRetiredDefaultLoginUrl("page-4", null), false);
});

test("registry merge: only subtitle, login address and enabled flag change", () => {
  const page2 = builtIn("page-2");
  const page3 = builtIn("page-3");
  const [page3Retired] = PAGE_DEFAULT_URL_MIGRATIONS["page-3"].hosts;
  const long = "长".repeat(200);
  const cases = [
    ["null address stays null with the built-in name", [{ id: "page-2", loginUrl: null }], "page-2",
      { loginUrl: null, name: page2.name }],
    ["empty address falls back", [{ id: "page-2", loginUrl: "" }], "page-2", { loginUrl: page2.loginUrl }],
    ["other scheme falls back", [{ id: "page-2", loginUrl: "ftp://x.example/" }], "page-2", { loginUrl: page2.loginUrl }],
    ["new address renames the profile", [{ id: "page-2", loginUrl: "https://new.example:8443" }], "page-2",
      { loginUrl: "https://new.example:8443/", name: "new.example:8443" }],
    ["retired host migrates", [{ id: "page-3", loginUrl: `https://${page3Retired}/#/home` }], "page-3",
      { loginUrl: PAGE_DEFAULT_URL_MIGRATIONS["page-3"].replacement, name: page3.name }],
    ["text true disables", [{ id: "page-5", enabled: "true" }], "page-5", { enabled: false }],
    ["missing enabled keeps it", [{ id: "page-5", subtitle: "x" }], "page-5", { enabled: true, subtitle: "x" }],
    ["adapter data cannot change", [{ id: "page-4", adapterKind: "evil", recognition: {}, allowedHosts: ["evil.example"] }],
      "page-4", { adapterKind: "legacy-page-4", recognition: builtIn("page-4").recognition, allowedHosts: builtIn("page-4").allowedHosts }],
    ["long subtitle is cut", [{ id: "page-1", subtitle: `  ${long}  ` }], "page-1", { subtitle: "长".repeat(120) }],
    ["legacy subtitle gives the built-in one", [{ id: "page-3", subtitle: "Zarn 3 号 · 旧扩展兼容配置" }], "page-3",
      { subtitle: page3.subtitle }],
    ["blank subtitle gives the built-in one", [{ id: "page-3", subtitle: "   " }], "page-3", { subtitle: page3.subtitle }],
    ["later override of the same id wins", [{ id: "page-1", subtitle: "a" }, { id: " page-1 ", subtitle: "b" }], "page-1",
      { subtitle: "b" }],
    ["unknown ids and junk are ignored", [null, 7, { id: "page-9", subtitle: "z" }, { subtitle: "z" }], "page-1",
      { subtitle: builtIn("page-1").subtitle }],
  ];
  for (const [name, overrides, id, expected] of cases) {
    const profile = merged(overrides, id);
    for (const [key, value] of Object.entries(expected)) assert.deepEqual(profile[key], value, `${name}: ${key}`);
  }
  const all = mergePlatformProfiles();
  assert.deepEqual(all.map((p) => p.id), PLATFORM_PROFILE_IDS);
  assert.equal(all[0].allowedHosts, undefined);
  assert.equal(Object.isFrozen(all[3].recognition), false);
});

test("stored overrides load, and a broken value falls back without writing", () => {
  const storageWith = (text, { throws = false } = {}) => {
    const writes = [];
    return {
      writes,
      getItem(key) {
        if (throws) throw new Error("denied");
        return key === PLATFORM_REGISTRY_STORAGE_KEY ? text : null;
      },
      setItem(...args) { writes.push(args); },
    };
  };
  const stored = storageWith(JSON.stringify([{ id: "page-2", subtitle: "我的", enabled: false }]));
  const page2 = loadPlatformProfiles(stored).find((p) => p.id === "page-2");
  assert.deepEqual([page2.subtitle, page2.enabled], ["我的", false]);
  const builtIns = mergePlatformProfiles([]);
  for (const storage of [storageWith("{not json"), storageWith('{"id":"page-2"}'), storageWith("null"),
    storageWith(null), storageWith("x", { throws: true }), undefined]) {
    assert.deepEqual(loadPlatformProfiles(storage), builtIns);
    assert.deepEqual(storage?.writes ?? [], []);
  }
  const original = Object.getOwnPropertyDescriptor(globalThis, "localStorage");
  Object.defineProperty(globalThis, "localStorage", { configurable: true, get() { throw new Error("SecurityError"); } });
  try {
    assert.deepEqual(loadPlatformProfiles(), builtIns, "a page storage that cannot be reached");
  } finally {
    if (original) Object.defineProperty(globalThis, "localStorage", original);
    else delete globalThis.localStorage;
  }
});
