// The six page profiles of the console and the local overrides that the admin
// page-entry editor writes for them. Only the subtitle, the login address and
// the enabled flag can be overridden; everything that tells the adapters how a
// page works stays as built in.
import { hasOwnKey } from "../shared/constants.js";
import { deepFreeze } from "../shared/values.js";

export const PLATFORM_REGISTRY_STORAGE_KEY = "zarn.platform-registry.v1";

export const PLATFORM_PROFILE_IDS = Object.freeze([
  "page-1",
  "page-new-home",
  "page-2",
  "page-3",
  "page-4",
  "page-5",
]);

const SUBTITLE_MAX_LENGTH = 120;

// Subtitles that older editor versions wrote; they read as "use the built-in one".
const LEGACY_SUBTITLES = Object.freeze([
  "Zarn 1 号 · 旧扩展 0.3.10",
  "Zarn 新主页 · 旧扩展 1.2.15",
  "Zarn 2 号 · 旧扩展 1.0.0",
  "Zarn 3 号 · 旧扩展兼容配置",
]);

// Deployment values: entry addresses and the hosts a profile's window may
// report from. Documentation-reserved hosts stand in for the real sites.
const DEFAULT_LOGIN_URLS = Object.freeze({
  "page-1": "http://192.0.2.61:8081/",
  "page-new-home": "https://home.zarn-one.example/",
  "page-2": "https://www.zarn-two.example",
  "page-3": "https://www.zarn-three.example/",
  "page-4": "https://www.zarn-four.example",
  "page-5": "https://www.zarn-five.example",
});

const PAGE_THREE_FORMER_HOSTS = Object.freeze(["m.zarn-three.example", "vip.zarn-three.example"]);
const PAGE_TWO_FORMER_HOST = "old.zarn-two.example";
const PAGE_FOUR_FORMER_HOST = "old.zarn-four.example";

export const PAGE_DEFAULT_URL_MIGRATIONS = deepFreeze({
  "page-new-home": { hosts: [PAGE_THREE_FORMER_HOSTS[0]], replacement: DEFAULT_LOGIN_URLS["page-new-home"] },
  "page-2": { hosts: [PAGE_TWO_FORMER_HOST], replacement: DEFAULT_LOGIN_URLS["page-2"] },
  "page-3": { hosts: [...PAGE_THREE_FORMER_HOSTS], replacement: DEFAULT_LOGIN_URLS["page-3"] },
  "page-4": { hosts: [PAGE_FOUR_FORMER_HOST], replacement: DEFAULT_LOGIN_URLS["page-4"] },
});

const LEGACY_PANEL_SELECTORS = {
  result: "#lttnum, #prelttnum, #period",
  countdown: "#countDown",
  input: "#tool_ys_input, input[name=lotMoy], input[name=lotM], input[name=lotMey]",
  send: "#betBtn, button[lay-filter=submitPro], #lm #submit",
};

const BETTING_SHELL_SELECTORS = {
  result: "#WS_topbar_period_no, #WS_side_periodno",
  countdown: "#WS_topbar_countdown, #WS_period",
  input: "#WS-input-amount, [name=CM]",
  send: ".ws-submit",
};

const COMMAND_PAGE_SELECTORS = {
  result: "#index_num, #period",
  countdown: "#WS_countdown",
  input: "textarea, input[type=text]",
  send: "button",
};

function legacyPanelRecognition(layout, parser) {
  return {
    layout,
    result: "#lttnum + #prelttnum + #period",
    balance: "#curr",
    submit: "#betBtn / lot/beting",
    parser,
    selectors: { ...LEGACY_PANEL_SELECTORS },
  };
}

function builtInProfile(id, subtitle, adapterKind, allowedHosts, recognition) {
  const loginUrl = DEFAULT_LOGIN_URLS[id];
  const profile = { id, name: new URL(loginUrl).host, subtitle, loginUrl, adapterKind };
  if (allowedHosts) profile.allowedHosts = allowedHosts;
  profile.recognition = recognition;
  profile.enabled = true;
  return profile;
}

export const PLATFORM_PROFILES = deepFreeze([
  builtInProfile("page-1", "对应旧扩展 0.3.10", "legacy-page-1", null, {
    layout: "legacy-table",
    result: "issue-and-three-digits",
    balance: "text-metric",
    submit: "command-panel",
    parser: "legacy-table",
    selectors: { ...COMMAND_PAGE_SELECTORS },
  }),
  builtInProfile("page-new-home", "对应旧扩展 1.2.15", "legacy-new-home", null, {
    layout: "masked-search-entry",
    result: "issue-and-three-digits",
    balance: "text-metric",
    submit: "command-panel",
    parser: "zarn-spa",
    selectors: { ...BETTING_SHELL_SELECTORS },
  }),
  builtInProfile(
    "page-2",
    "独立页面 2 · 兼容统一策略工作区",
    "legacy-page-2",
    [new URL(DEFAULT_LOGIN_URLS["page-2"]).hostname],
    legacyPanelRecognition("page-2-legacy-panel", "legacy-page2"),
  ),
  builtInProfile(
    "page-3",
    "兼容旧扩展策略配置",
    "legacy-page-3",
    [new URL(DEFAULT_LOGIN_URLS["page-3"]).hostname, ...PAGE_THREE_FORMER_HOSTS],
    {
      layout: "three-digit-draw-panel",
      result: "issue-and-three-digits",
      balance: "text-metric",
      submit: "unverified-page-specific",
      parser: "zarn-spa",
      selectors: { ...BETTING_SHELL_SELECTORS },
    },
  ),
  builtInProfile(
    "page-4",
    "独立页面 4 · 兼容统一策略工作区",
    "legacy-page-4",
    [new URL(DEFAULT_LOGIN_URLS["page-4"]).hostname, PAGE_FOUR_FORMER_HOST, "zarn-draw.example", "www.zarn-draw.example"],
    legacyPanelRecognition("page-4-legacy-panel", "legacy-page4"),
  ),
  builtInProfile(
    "page-5",
    "独立页面 5 · 兼容统一策略工作区",
    "legacy-page-5",
    [new URL(DEFAULT_LOGIN_URLS["page-5"]).hostname],
    legacyPanelRecognition("page-5-legacy-panel", "legacy-page5"),
  ),
]);

function trimmedText(value) {
  return value === null || value === undefined ? "" : String(value).trim();
}

export function isPlatformProfileId(id) {
  return PLATFORM_PROFILE_IDS.includes(trimmedText(id));
}

export function getPlatformProfile(id) {
  const key = trimmedText(id);
  const profile = PLATFORM_PROFILES.find((entry) => entry.id === key);
  if (!profile) throw new Error(`未知页面配置: ${key || "空"}`);
  return profile;
}

function parseUrl(text) {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

export function normalizePlatformLoginUrl(value, fallback = null) {
  if (value === null) return null;
  const text = trimmedText(value);
  if (!text) return fallback;
  const url = parseUrl(text);
  if (!url) return fallback;
  if (url.protocol !== "http:" && url.protocol !== "https:") return fallback;
  if (!url.hostname || url.username || url.password) return fallback;
  return url.href;
}

const SCHEME_PREFIX = /^[a-z][a-z0-9+.-]*:\/\//i;

export function normalizePlatformLoginUrlInput(value, fallback = null) {
  const text = trimmedText(value);
  if (!text) return fallback;
  return normalizePlatformLoginUrl(SCHEME_PREFIX.test(text) ? text : `https://${text}`, fallback);
}

// A profile never redirects its address; the id is kept for the callers' symmetry.
export function canonicalPlatformLoginUrl(_profileId, value, fallback = null) {
  return normalizePlatformLoginUrl(value, fallback);
}

export function platformDomainName(loginUrl, fallback) {
  const url = typeof loginUrl === "string" ? parseUrl(loginUrl) : null;
  return url && url.host ? url.host : fallback;
}

function retiredReplacement(profileId, value) {
  const migration = hasOwnKey(PAGE_DEFAULT_URL_MIGRATIONS, trimmedText(profileId))
    ? PAGE_DEFAULT_URL_MIGRATIONS[trimmedText(profileId)]
    : null;
  if (!migration || typeof value !== "string") return null;
  const url = parseUrl(value);
  if (!url || !migration.hosts.includes(url.hostname.toLowerCase())) return null;
  return migration.replacement;
}

export function isRetiredDefaultLoginUrl(profileId, value) {
  return retiredReplacement(profileId, value) !== null;
}

function mergedSubtitle(override, builtIn) {
  const subtitle = Array.from(trimmedText(override.subtitle)).slice(0, SUBTITLE_MAX_LENGTH).join("");
  if (!subtitle || LEGACY_SUBTITLES.includes(subtitle)) return builtIn.subtitle;
  return subtitle;
}

function mergeOne(builtIn, override) {
  const requested = hasOwnKey(override, "loginUrl") ? override.loginUrl : builtIn.loginUrl;
  let loginUrl = canonicalPlatformLoginUrl(builtIn.id, requested, builtIn.loginUrl);
  loginUrl = retiredReplacement(builtIn.id, loginUrl) ?? loginUrl;
  const merged = {
    id: builtIn.id,
    name: platformDomainName(loginUrl, builtIn.name),
    subtitle: mergedSubtitle(override, builtIn),
    loginUrl,
    adapterKind: builtIn.adapterKind,
  };
  if (builtIn.allowedHosts) {
    merged.allowedHosts = [...new Set(builtIn.allowedHosts.map((host) => host.toLowerCase()))];
  }
  merged.recognition = structuredClone(builtIn.recognition);
  merged.enabled = hasOwnKey(override, "enabled") ? override.enabled === true : builtIn.enabled;
  return merged;
}

export function mergePlatformProfiles(overrides = []) {
  const byId = new Map();
  for (const override of Array.isArray(overrides) ? overrides : []) {
    if (!override || typeof override !== "object" || !isPlatformProfileId(override.id)) continue;
    byId.set(trimmedText(override.id), override);
  }
  return PLATFORM_PROFILES.map((builtIn) => mergeOne(builtIn, byId.get(builtIn.id) ?? {}));
}

// A broken stored value must never block start-up: it reads as no overrides.
// Without a storage argument the page's local storage is read; even reaching
// it may throw in a locked-down page.
export function loadPlatformProfiles(storage) {
  let overrides = [];
  try {
    const store = storage === undefined ? globalThis.localStorage : storage;
    const text = store?.getItem(PLATFORM_REGISTRY_STORAGE_KEY);
    if (text) overrides = JSON.parse(text);
  } catch {
    overrides = [];
  }
  return mergePlatformProfiles(overrides);
}
