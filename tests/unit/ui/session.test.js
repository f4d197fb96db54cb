// A console window's workspaces without a page: entry, profile switches,
// background workspaces and window identity, over memory storage.
import { test } from "node:test";
import assert from "node:assert/strict";
import { MemoryStorage } from "../../../src/core/profile-store.js";
import { PLATFORM_REGISTRY_STORAGE_KEY, mergePlatformProfiles } from "../../../src/core/platform-registry.js";
import { createEulaSession } from "../../../src/offline/eula-session.js";
import { createSession, resolveWindowIdentity, SAFE_RUN_SETTINGS, STARTUP_STOP_REASON } from "../../../src/ui/session.js";
import { liveWorkspace, strategy } from "../core/workspace-fixtures.js";

const KEY = (profileId, slot = "main") => `zarn-unified-desktop-v1:${slot}:profile:${profileId}`;
const SAFE_FLAGS = Object.keys(SAFE_RUN_SETTINGS);

function safeFlags(state) {
  return Object.fromEntries(SAFE_FLAGS.map((key) => [key, state.offline.settings[key]]));
}

// A running workspace with live authority and live plans pending for 101.
function savedLiveWorkspace(profileId) {
  return { ...liveWorkspace([strategy("a"), strategy("b")]), profileId };
}

// The page's local storage, which the console reads the registry overrides,
// the sound preference and the window slots from.
class TextStorage {
  constructor(items = {}) {
    this.items = new Map(Object.entries(items));
  }
  getItem(key) {
    return this.items.has(key) ? this.items.get(key) : null;
  }
  setItem(key, value) {
    this.items.set(key, String(value));
  }
  removeItem(key) {
    this.items.delete(key);
  }
}

// Profiles whose login address the admin editor removed.
function withoutAddress(...ids) {
  return { [PLATFORM_REGISTRY_STORAGE_KEY]: JSON.stringify(ids.map((id) => ({ id, loginUrl: null }))) };
}

function fakeContext({ storage = new MemoryStorage(), profileId = "page-new-home", local = {} } = {}) {
  globalThis.localStorage = new TextStorage(local);
  const calls = [];
  const ctx = {
    slot: "main",
    profileId,
    storage,
    profileCatalog: mergePlatformProfiles(JSON.parse(local[PLATFORM_REGISTRY_STORAGE_KEY] ?? "[]")),
    backgroundContexts: new Map(),
    backgroundContextPromises: new Map(),
    soundEnabled: true,
    eulaSession: createEulaSession(),
    controller: null,
    platformAdapter: null,
    platformObservation: null,
    toasts: [],
    hooks: [],
    window: { location: { href: "http://console.test/index.html" }, history: { state: null, replaceState() {} } },
    document: { documentElement: { dataset: {} } },
    ui: { startGate: {}, appShell: {} },
    render() {},
    notify(hook) {
      ctx.hooks.push(hook);
    },
    toast(text, level) {
      ctx.toasts.push({ text, level });
    },
    rehearsal: {
      stopAll: () => calls.push("stopAll"),
      resumeAutoAdvance: () => calls.push("resumeAutoAdvance"),
      resumeOfficialSimulation: () => calls.push("resumeOfficialSimulation"),
    },
  };
  ctx.session = createSession(ctx);
  return { ctx, calls };
}

async function entered(options) {
  const fake = fakeContext(options);
  fake.ctx.eulaSession.accept();
  await fake.ctx.session.enterApplication();
  return fake;
}

test("entry needs the consent of this page", async () => {
  const { ctx } = fakeContext();
  await assert.rejects(ctx.session.enterApplication(), { message: "请先阅读并同意最终用户许可协议" });
  assert.equal(ctx.controller, null);
});

test("entry stops and disarms the active workspace and every configured background one", async () => {
  const storage = new MemoryStorage();
  for (const id of ["page-new-home", "page-2", "page-5"]) await storage.set(KEY(id), savedLiveWorkspace(id));
  // Only page-2 and page-5 have a login address besides the active profile.
  const { ctx } = await entered({ storage, local: withoutAddress("page-1", "page-3", "page-4") });
  await Promise.all([...ctx.backgroundContextPromises.values()]);

  assert.deepEqual([...ctx.backgroundContexts.keys()].sort(), ["page-2", "page-5"]);
  const expected = { autoAdvance: false, autoAdvanceUnlocked: false, liveExecutionAuthorized: false, armed: false, dryRun: true, offlineOnly: true };
  for (const id of ["page-new-home", "page-2", "page-5"]) {
    const saved = await storage.get(KEY(id));
    assert.deepEqual(safeFlags(saved), expected, id);
    assert.equal(saved.offline.settings.engineRunning, false, id);
    assert.equal(saved.offline.engineStopReason, STARTUP_STOP_REASON, id);
  }
  assert.equal(ctx.controller.getAdapter().submissionCount, 0, "nothing sent on entry");
});

test("switching to a profile without a workspace here loads it stopped and safe, and sends nothing", async () => {
  const storage = new MemoryStorage();
  await storage.set(KEY("page-3"), savedLiveWorkspace("page-3"));
  const { ctx } = await entered({ storage, local: withoutAddress("page-1", "page-2", "page-3", "page-4", "page-5") });
  assert.equal(ctx.backgroundContexts.size, 0);

  await ctx.session.switchProfile("page-3");
  assert.equal(ctx.profileId, "page-3");
  const state = ctx.controller.state;
  assert.equal(state.offline.settings.engineRunning, false);
  assert.equal(state.offline.settings.liveExecutionAuthorized, false);
  assert.equal(state.offline.settings.armed, false);
  assert.equal(ctx.controller.getAdapter().submissionCount, 0, "saved live plans never go through the rehearsal adapter");
  for (const runtime of Object.values(state.offline.runtimes)) assert.equal(runtime.pending?.dispatchStatus, "planned");
  assert.deepEqual(ctx.toasts.at(-1), { text: "已切换到www.zarn-three.example", level: "success" });
});

test("a switch away and back keeps the first workspace's controller and adapter; re-selecting creates nothing", async () => {
  const { ctx } = await entered();
  await Promise.all([...ctx.backgroundContextPromises.values()]);
  const first = { controller: ctx.controller, adapter: ctx.platformAdapter, observation: ctx.platformObservation };

  await ctx.session.switchProfile("page-2");
  assert.equal(ctx.backgroundContexts.get("page-new-home").controller, first.controller, "parked");
  await ctx.session.switchProfile("page-new-home");
  assert.equal(ctx.controller, first.controller);
  assert.equal(ctx.platformAdapter, first.adapter);
  assert.equal(ctx.platformObservation, first.observation);
  assert.equal(ctx.backgroundContexts.has("page-new-home"), false);

  await ctx.session.switchProfile("page-new-home");
  assert.equal(ctx.controller, first.controller, "the active profile chosen again keeps its controller");
  assert.equal(ctx.platformAdapter, first.adapter);
});

test("one workspace per profile even when a switch meets its background creation or another switch", async () => {
  const { ctx } = await entered({ local: withoutAddress("page-1", "page-2", "page-3", "page-4", "page-5") });
  const creating = ctx.session.ensureBackgroundPlatformContext("page-4");
  const switches = [ctx.session.switchProfile("page-4"), ctx.session.switchProfile("page-5"), ctx.session.switchProfile("page-4")];
  const background = await creating;
  await Promise.all(switches);
  assert.equal(ctx.profileId, "page-4");
  assert.equal(ctx.controller, background.controller, "the background workspace became the active one");
  const controllers = [ctx.controller, ...[...ctx.backgroundContexts.values()].map((context) => context.controller)];
  const profiles = controllers.map((controller) => controller.profileId).sort();
  assert.deepEqual(profiles, [...new Set(profiles)], "no profile has two controllers");
  assert.deepEqual(profiles, ["page-4", "page-5", "page-new-home"]);
});

test("background contexts: none for the active profile, an unknown id or an empty one", async () => {
  const { ctx } = await entered();
  for (const id of ["", "page-new-home", "page-9", null]) assert.equal(ctx.session.ensureBackgroundPlatformContext(id), null, String(id));
  const [a, b] = [ctx.session.ensureBackgroundPlatformContext("page-1"), ctx.session.ensureBackgroundPlatformContext("page-1")];
  assert.equal(await a, await b, "two requests share one creation");
});

test("the sound preference reaches the active and every background workspace", async () => {
  const { ctx } = await entered();
  await Promise.all([...ctx.backgroundContextPromises.values()]);
  await ctx.session.setGlobalSoundPreference(false);
  const controllers = [ctx.controller, ...[...ctx.backgroundContexts.values()].map((context) => context.controller)];
  assert.equal(controllers.length, 6);
  for (const controller of controllers) assert.equal(controller.state.offline.settings.soundAlerts, false, controller.profileId);
});

test("window identity: address, then window context, then the slot's saved profile; consent only for secondary windows", () => {
  const saved = { "zarn-unified-desktop-v1:account-2:active-profile": "page-5", "zarn-unified-desktop-v1:main:active-profile": "page-4" };
  const readLocal = (key, fallback) => saved[key] ?? fallback;
  const cases = [
    [{ search: "?profile=page-new-home&slot=main" }, { profileId: "page-new-home", homeProfileId: "page-new-home", slot: "main", secondary: false, inheritsProcessEula: false }],
    [{ search: "", nativeContext: { profile: "page-2", slot: "account-2", secondary: true, processEulaAccepted: true } },
      { profileId: "page-2", homeProfileId: "page-2", slot: "account-2", secondary: true, inheritsProcessEula: true }],
    [{ search: "", nativeContext: { slot: "account-2", processEulaAccepted: true } },
      { profileId: "page-5", homeProfileId: "page-5", slot: "account-2", secondary: true, inheritsProcessEula: true }],
    [{ search: "", nativeContext: { profile: "page-2", slot: "account-3", processEulaAccepted: "true" } },
      { profileId: "page-2", homeProfileId: "page-2", slot: "account-3", secondary: true, inheritsProcessEula: false }],
    [{ search: "", nativeContext: { profile: "page-2", slot: "main", processEulaAccepted: true } },
      { profileId: "page-2", homeProfileId: "page-2", slot: "main", secondary: false, inheritsProcessEula: false }],
    [{ search: "?slot=main", nativeContext: "not an object" }, { profileId: "page-4", homeProfileId: "page-4", slot: "main", secondary: false, inheritsProcessEula: false }],
    [{ search: "?slot=bad%20slot" }, { profileId: "page-4", homeProfileId: "page-4", slot: "main", secondary: false, inheritsProcessEula: false }],
    // A window switched to another profile reloads with that profile in its
    // address; the page snapshots still come for the one it was opened for.
    [{ search: "?profile=page-3&slot=account-2", nativeContext: { profile: "page-2", slot: "account-2", processEulaAccepted: true } },
      { profileId: "page-3", homeProfileId: "page-2", slot: "account-2", secondary: true, inheritsProcessEula: true }],
  ];
  for (const [input, expected] of cases) assert.deepEqual(resolveWindowIdentity({ readLocal, ...input }), expected, JSON.stringify(input));
});

test("entry adopts a stored workspace's sound setting once, and does not save a workspace already stopped and safe", async () => {
  const storage = new MemoryStorage();
  const quiet = savedLiveWorkspace("page-new-home");
  Object.assign(quiet.offline.settings, SAFE_RUN_SETTINGS, { engineRunning: false, soundAlerts: false });
  quiet.recovery.lastSavedAt = "2026-05-01T08:00:00.000Z";
  await storage.set(KEY("page-new-home"), quiet);
  const writes = [];
  const write = storage.set.bind(storage);
  storage.set = (key, value) => {
    writes.push(key);
    return write(key, value);
  };
  const { ctx } = await entered({ storage });
  assert.equal(ctx.soundEnabled, false);
  assert.equal(globalThis.localStorage.getItem("zarn.sound-enabled.v1"), "false");
  assert.equal(writes.includes(KEY("page-new-home")), false);
});
