// Where workspaces are kept: two key/value stores with the same asynchronous
// face (an in-memory map and the page's local storage) and the profile store
// that keeps one workspace per profile under "<appKey>:profile:<profileId>".
import { PLATFORM_PROFILE_IDS, getPlatformProfile } from "./platform-registry.js";
import { createUnifiedState } from "./workspace.js";
import { copyJson } from "../shared/values.js";

export const DEFAULT_STORE_APP_KEY = "zarn-unified-desktop";
export const STORAGE_UNAVAILABLE_MESSAGE = "本地存储不可用，工作区未能保存";

function globalLocalStorage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export class MemoryStorage {
  constructor(initial = {}) {
    this.items = new Map(Object.entries(initial ?? {}).map(([key, value]) => [key, copyJson(value)]));
  }

  async get(key) {
    return copyJson(this.items.get(String(key)));
  }

  async set(key, value) {
    this.items.set(String(key), copyJson(value));
  }

  async remove(key) {
    this.items.delete(String(key));
  }
}

// Values are JSON texts. Without a storage nothing can be read and a write
// fails: a save must never look as if it had succeeded.
export class BrowserStorage {
  constructor(storage = globalLocalStorage()) {
    this.storage = storage ?? null;
  }

  async get(key) {
    if (!this.storage) return undefined;
    const text = this.storage.getItem(String(key));
    return text === null || text === undefined ? undefined : JSON.parse(text);
  }

  async set(key, value) {
    if (!this.storage) throw new Error(STORAGE_UNAVAILABLE_MESSAGE);
    this.storage.setItem(String(key), JSON.stringify(value));
  }

  async remove(key) {
    if (this.storage) this.storage.removeItem(String(key));
  }
}

function checkedProfileId(profileId) {
  return getPlatformProfile(profileId).id;
}

export function profileStorageKey(appKey, profileId) {
  return `${appKey}:profile:${checkedProfileId(profileId)}`;
}

function anyPendingPlan(state) {
  const runtimes = state?.offline?.runtimes;
  if (!runtimes || typeof runtimes !== "object") return false;
  return Object.values(runtimes).some((runtime) => runtime?.pending !== null && typeof runtime?.pending === "object");
}

export class ProfileStore {
  constructor({ storage = new MemoryStorage(), appKey = DEFAULT_STORE_APP_KEY } = {}) {
    if (!storage) throw new Error(STORAGE_UNAVAILABLE_MESSAGE);
    this.storage = storage;
    this.appKey = String(appKey || DEFAULT_STORE_APP_KEY);
  }

  key(profileId) {
    return profileStorageKey(this.appKey, profileId);
  }

  async load(profileId) {
    const stored = await this.storage.get(this.key(profileId));
    return stored === undefined || stored === null ? null : copyJson(stored);
  }

  async loadOrCreate(profileId, options = {}) {
    return (await this.load(profileId)) ?? createUnifiedState({ ...options, profileId: checkedProfileId(profileId) });
  }

  // The storage serialises the workspace, once: the record handed back
  // shares everything but its recovery note with the given state, so that a
  // save costs one pass over a workspace whose histories run to megabytes.
  async save(state) {
    const key = this.key(state?.profileId);
    if (state === null || typeof state !== "object" || Array.isArray(state)) throw new TypeError("工作区数据无效");
    const record = { ...state };
    record.recovery = {
      ...(record.recovery && typeof record.recovery === "object" ? record.recovery : {}),
      lastSavedAt: new Date().toISOString(),
      pendingRecovered: anyPendingPlan(record),
    };
    await this.storage.set(key, record);
    return record;
  }

  async remove(profileId) {
    await this.storage.remove(this.key(profileId));
  }

  async list() {
    const workspaces = [];
    for (const profileId of PLATFORM_PROFILE_IDS) {
      const stored = await this.load(profileId);
      if (stored) workspaces.push(stored);
    }
    return workspaces;
  }
}

export function createProfileStore(options = {}) {
  return new ProfileStore(options);
}
