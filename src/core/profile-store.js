// Where workspaces are kept: key/value stores with the same asynchronous face
// (an in-memory map, the page's local storage, IndexedDB) and the profile
// store that keeps one workspace per profile under "<appKey>:profile:<profileId>".
import { PLATFORM_PROFILE_IDS, getPlatformProfile } from "./platform-registry.js";
import { createUnifiedState } from "./workspace.js";
import { copyJson, errorText } from "../shared/values.js";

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

export const WORKSPACE_DATABASE_NAME = "zarn-workspaces";
const WORKSPACE_OBJECT_STORE = "workspaces";
export const SAVE_FAILED_PREFIX = "工作区保存失败：";

function requestDone(request) {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function transactionDone(transaction) {
  return new Promise((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onerror = () => reject(transaction.error);
    transaction.onabort = () => reject(transaction.error ?? new Error("事务已中止"));
  });
}

// What went wrong with a write, in words for the user.
export function storageFailureText(error) {
  return errorText(error, "未知错误");
}

// Workspaces in the page's IndexedDB, one record per key: local storage
// holds only a few megabytes per origin, which every profile and slot shares,
// and a real workspace is larger. Records are stored as they are (IndexedDB
// copies them), which in the web view is several times faster than writing
// and parsing their JSON text. A workspace still found under its key in
// local storage (written by an older console) is read once, moved here and
// removed there. A save that fails rejects with a text that says so, and the
// observer `onSaveResult(error | null)` hears every outcome, so a failed save
// can be shown however the caller handles it.
export class IndexedDbStorage {
  constructor({
    indexedDB = globalThis.indexedDB,
    legacyStorage = globalLocalStorage(),
    databaseName = WORKSPACE_DATABASE_NAME,
    onSaveResult = null,
  } = {}) {
    if (!indexedDB) throw new Error(STORAGE_UNAVAILABLE_MESSAGE);
    this.factory = indexedDB;
    this.legacy = legacyStorage ?? null;
    this.databaseName = databaseName;
    this.onSaveResult = onSaveResult;
    this.database = null;
  }

  open() {
    if (!this.database) {
      const request = this.factory.open(this.databaseName, 1);
      request.onupgradeneeded = () => request.result.createObjectStore(WORKSPACE_OBJECT_STORE);
      this.database = requestDone(request).then((database) => {
        // Another page that needs a newer layout gets its way; this one reopens.
        database.onversionchange = () => {
          database.close();
          this.database = null;
        };
        return database;
      });
      this.database.catch(() => {
        this.database = null;
      });
    }
    return this.database;
  }

  // The stored record, or undefined.
  async read(key) {
    const database = await this.open();
    return requestDone(database.transaction(WORKSPACE_OBJECT_STORE, "readonly").objectStore(WORKSPACE_OBJECT_STORE).get(key));
  }

  async write(key, value) {
    const database = await this.open();
    const transaction = database.transaction(WORKSPACE_OBJECT_STORE, "readwrite");
    transaction.objectStore(WORKSPACE_OBJECT_STORE).put(value, key);
    await transactionDone(transaction);
  }

  legacyText(key) {
    try {
      return this.legacy?.getItem(key) ?? null;
    } catch {
      return null;
    }
  }

  async get(key) {
    const name = String(key);
    const stored = await this.read(name);
    if (stored !== undefined) return stored;
    const old = this.legacyText(name);
    if (old === null) return undefined;
    const value = JSON.parse(old);
    try {
      await this.write(name, value);
      this.legacy.removeItem(name);
    } catch {
      // Not moved: it stays where it was and is read from there next time.
    }
    return value;
  }

  async set(key, value) {
    try {
      await this.write(String(key), value);
    } catch (cause) {
      const error = new Error(SAVE_FAILED_PREFIX + storageFailureText(cause), { cause });
      this.onSaveResult?.(error);
      throw error;
    }
    this.onSaveResult?.(null);
  }

  async remove(key) {
    const name = String(key);
    const database = await this.open();
    const transaction = database.transaction(WORKSPACE_OBJECT_STORE, "readwrite");
    transaction.objectStore(WORKSPACE_OBJECT_STORE).delete(name);
    await transactionDone(transaction);
    try {
      this.legacy?.removeItem(name);
    } catch {
      // nothing to remove there
    }
  }
}

// IndexedDB where the page has it, else local storage, else memory only.
export function createWorkspaceStorage(options = {}) {
  try {
    if (globalThis.indexedDB) return new IndexedDbStorage(options);
  } catch {
    // fall through to the smaller stores
  }
  const local = globalLocalStorage();
  return local ? new BrowserStorage(local) : new MemoryStorage();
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

  // Every storage hands out a record of its own (a parsed text or a copy), so
  // a workspace of many megabytes is not copied once more here.
  async load(profileId) {
    const stored = await this.storage.get(this.key(profileId));
    return stored === undefined || stored === null ? null : stored;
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
