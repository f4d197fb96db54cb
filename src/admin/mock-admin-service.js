// The admin editor's local store. It answers the editor's API port like a
// web service would (paths, methods, JSON results) but lives in the page and
// its local storage. Every change is also written, as the six merged
// profiles, to the registry key that every console window reads and watches.
import {
  PLATFORM_PROFILE_IDS,
  PLATFORM_REGISTRY_STORAGE_KEY,
  canonicalPlatformLoginUrl,
  getPlatformProfile,
  mergePlatformProfiles,
  platformDomainName,
} from "../core/platform-registry.js";
import { hasOwnKey } from "../shared/constants.js";
import { copyJson, isObject, textOf } from "../shared/values.js";

export const MOCK_STATE_STORAGE_KEY = "zarn.admin.mock-state.v2";
export const MOCK_SOURCE = "local-mock";
export const DEFAULT_DISPLAY_NAME = "Mock 管理员";
export const INVALID_LOGIN_URL_MESSAGE = "登录地址无效，只允许不含账号密码的 http/https 地址";

const API_PREFIX = "/api/v1/";
const PLATFORMS_ROUTE = "/api/v1/admin/platforms";
const LOGIN_ROUTE = "/api/v1/admin/auth/mock-login";
const LOGOUT_ROUTE = "/api/v1/admin/auth/mock-logout";
const SESSION_ROUTE = "/api/v1/admin/auth/mock-session";
const SUBTITLE_MAX_LENGTH = 120;
const DISPLAY_NAME_MAX_LENGTH = 40;

function firstCharacters(text, count) {
  return Array.from(text).slice(0, count).join("");
}

function clockOf(now) {
  const clock = now === undefined ? new Date() : new Date(now instanceof Date ? now.getTime() : now);
  if (Number.isNaN(clock.getTime())) throw new Error("Mock 服务时间无效");
  return clock;
}

// The page's local storage; even reaching it may throw in a locked-down page.
export function pageStorage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function readStoredState(storage, key) {
  try {
    const state = JSON.parse(storage?.getItem(key) ?? "null");
    return isObject(state) && Number(state.schemaVersion) >= 1 ? state : null;
  } catch {
    return null;
  }
}

// One page-entry change applied to a copy of the stored profile; fields
// absent from the body keep their values. A refused address changes nothing.
export function normalizePlatform(current, body) {
  const next = copyJson(current);
  const subtitle = body.subtitle !== undefined ? body.subtitle : current.subtitle;
  next.subtitle = firstCharacters(textOf(subtitle).trim(), SUBTITLE_MAX_LENGTH);
  if (hasOwnKey(body, "loginUrl")) {
    const text = textOf(body.loginUrl).trim();
    if (!text) {
      next.loginUrl = null;
    } else {
      const loginUrl = canonicalPlatformLoginUrl(current.id, text, null);
      if (!loginUrl) throw new Error(INVALID_LOGIN_URL_MESSAGE);
      next.loginUrl = loginUrl;
    }
  }
  next.name = platformDomainName(next.loginUrl, getPlatformProfile(current.id).name);
  if (hasOwnKey(body, "enabled")) next.enabled = body.enabled === true;
  return next;
}

export class MockAdminService {
  #clock;
  #storage;
  #storageKey;

  constructor({ state, now, storage, storageKey = MOCK_STATE_STORAGE_KEY } = {}) {
    this.#clock = clockOf(now);
    this.#storage = storage === undefined ? pageStorage() : storage;
    this.#storageKey = storageKey;
    this.externalRequestCount = 0;
    const base = isObject(state) ? copyJson(state) : readStoredState(this.#storage, storageKey);
    this.state = base ?? {
      schemaVersion: 1,
      source: MOCK_SOURCE,
      generatedAt: this.#clock.toISOString(),
      platforms: [],
    };
    this.state.platforms = mergePlatformProfiles(this.state.platforms);
    this.#persist();
  }

  // Storage that is missing or full leaves the store working in memory. The
  // registry is written only after the state, so the two never disagree.
  #persist() {
    try {
      if (!this.#storage) return;
      this.#storage.setItem(this.#storageKey, JSON.stringify(this.state));
      this.#storage.setItem(PLATFORM_REGISTRY_STORAGE_KEY, JSON.stringify(this.state.platforms));
    } catch {
      // keeps working in memory
    }
  }

  async request(path, options = {}) {
    const route = textOf(path).split("?")[0];
    if (route === "/admin" || route === "/admin/") throw new Error("页面入口不能作为 API");
    if (!route.startsWith(API_PREFIX)) throw new Error("Mock 管理服务只接受 /api/v1/* 接口");
    const method = textOf(options?.method || "GET").toUpperCase();
    const body = isObject(options?.body) ? options.body : {};

    if (route === LOGIN_ROUTE) return this.#login(body);
    if (route === LOGOUT_ROUTE) return this.#sessionAnswer(body, false);
    if (route === SESSION_ROUTE) return this.#sessionAnswer(body, true);
    if (route === PLATFORMS_ROUTE) {
      if (method !== "GET") throw new Error("页面配置集合只读");
      return { ok: true, source: MOCK_SOURCE, platforms: copyJson(this.state.platforms) };
    }
    const segment = route.startsWith(`${PLATFORMS_ROUTE}/`) ? route.slice(PLATFORMS_ROUTE.length + 1) : null;
    if (segment !== null && segment && !segment.includes("/")) return this.#platformRequest(segment, method, body);
    throw new Error(`未知 Mock API：${route}`);
  }

  #login(body) {
    const displayName = firstCharacters(textOf(body.displayName).trim(), DISPLAY_NAME_MAX_LENGTH) || DEFAULT_DISPLAY_NAME;
    return {
      ok: true,
      source: MOCK_SOURCE,
      sessionId: `mock-admin-session-${Date.now().toString(36)}`,
      role: "admin",
      displayName,
      issuedAt: this.#clock.toISOString(),
      credentialsStored: false,
    };
  }

  // Nothing is stored or verified: the display-name login is a local gate.
  #sessionAnswer(body, active) {
    return {
      ok: true,
      source: MOCK_SOURCE,
      sessionId: textOf(body.sessionId),
      role: "admin",
      displayName: textOf(body.displayName) || DEFAULT_DISPLAY_NAME,
      active,
    };
  }

  #platformRequest(segment, method, body) {
    let id;
    try {
      id = decodeURIComponent(segment);
    } catch {
      id = null;
    }
    const index = PLATFORM_PROFILE_IDS.indexOf(id);
    if (index < 0) return { ok: false, source: MOCK_SOURCE, platform: null };
    if (method === "PATCH") {
      this.state.platforms[index] = normalizePlatform(this.state.platforms[index], body);
      this.#persist();
    } else if (method !== "GET") {
      throw new Error("页面配置不支持该方法");
    }
    return { ok: true, source: MOCK_SOURCE, platform: copyJson(this.state.platforms[index]) };
  }
}
