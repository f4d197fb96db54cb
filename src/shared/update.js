// Update rules: version texts and their order, release metadata, when a
// found version is offered, which update source a window uses, and the words
// of the update chip. Pure functions.

import { isHttpsAddress } from "./https-address.js";
import { toText } from "./parser.js";
import { isObject } from "./values.js";

export const DEFERRED_KEY = "zarn.desktop-update.deferred-version";
export const UPDATE_CHECK_INTERVAL_MS = 6 * 60 * 60 * 1000;
export const UPDATE_TARGET = "windows";
export const UPDATE_ARCH = "x86_64";
export const UPDATE_PLATFORM = `${UPDATE_TARGET}-${UPDATE_ARCH}`;

const VERSION_PATTERN = /^(\d+)(?:\.(\d+))?(?:\.(\d+))?(?:-([0-9A-Za-z.-]+))?(?:\+[0-9A-Za-z.-]+)?$/;
const ALL_DIGITS = /^\d+$/;

// Trimmed, without one leading "v".
export function normalizeVersionText(value) {
  return toText(value).trim().replace(/^v/i, "");
}

export function parseAppVersion(value) {
  const match = VERSION_PATTERN.exec(normalizeVersionText(value));
  if (!match) return null;
  return {
    major: Number(match[1]),
    minor: Number(match[2] ?? 0),
    patch: Number(match[3] ?? 0),
    prerelease: match[4] === undefined ? [] : match[4].split("."),
  };
}

const sign = (difference) => (difference > 0 ? 1 : difference < 0 ? -1 : 0);

function compareIdentifiers(left, right) {
  const leftDigits = ALL_DIGITS.test(left);
  const rightDigits = ALL_DIGITS.test(right);
  if (leftDigits && rightDigits) {
    const a = BigInt(left);
    const b = BigInt(right);
    return a === b ? 0 : a > b ? 1 : -1;
  }
  if (leftDigits !== rightDigits) return leftDigits ? -1 : 1;
  return left === right ? 0 : left > right ? 1 : -1;
}

export function compareAppVersions(left, right) {
  const a = parseAppVersion(left);
  const b = parseAppVersion(right);
  if (!a || !b) return null;
  for (const part of ["major", "minor", "patch"]) {
    if (a[part] !== b[part]) return sign(a[part] - b[part]);
  }
  // A release is greater than any of its pre-releases.
  if (a.prerelease.length === 0 || b.prerelease.length === 0) {
    return sign(b.prerelease.length - a.prerelease.length);
  }
  const shared = Math.min(a.prerelease.length, b.prerelease.length);
  for (let i = 0; i < shared; i += 1) {
    const order = compareIdentifiers(a.prerelease[i], b.prerelease[i]);
    if (order !== 0) return order;
  }
  return sign(a.prerelease.length - b.prerelease.length);
}

export function isNewerAppVersion(remote, current) {
  return compareAppVersions(remote, current) === 1;
}

const ownRecord = (record, key) => (Object.prototype.hasOwnProperty.call(record, key) && isObject(record[key]) ? record[key] : null);

export function normalizeUpdateMetadata(value, { platform = UPDATE_PLATFORM, requireSignature = true } = {}) {
  const record = isObject(value) ? value : {};
  const version = normalizeVersionText(record.version);
  if (!parseAppVersion(version)) throw new Error("更新元数据版本无效");
  const platforms = ownRecord(record, "platforms");
  const release = (platforms && ownRecord(platforms, platform)) ?? ownRecord(record, platform) ?? record;
  const url = toText(release.url).trim();
  const signature = toText(release.signature).trim();
  if (!isHttpsAddress(url)) throw new Error("更新包地址无效");
  if (requireSignature && !signature) throw new Error("更新包缺少签名");
  const pubDate = toText(record.pub_date).trim() || toText(record.pubDate).trim();
  return Object.freeze({ version, notes: toText(record.notes).trim(), pubDate, url, signature, platform });
}

export function shouldPromptForUpdate(remoteVersion, currentVersion, deferredVersion = "") {
  if (!isNewerAppVersion(remoteVersion, currentVersion)) return false;
  return normalizeVersionText(deferredVersion) !== normalizeVersionText(remoteVersion);
}

const canCheck = (source) => Boolean(source) && typeof source.check === "function";

// The host's signed channel when it offers one, else the self-hosted source.
export function chooseUpdateSource(remote, native) {
  if (canCheck(native)) return native;
  if (canCheck(remote)) return remote;
  return null;
}

const STATUS_CHIPS = {
  unavailable: { text: "更新不可用", tone: "idle" },
  checking: { text: "检查更新中", tone: "running" },
  current: { text: "已是最新版本", tone: "running" },
  deferred: { text: "有新版本 v", tone: "warning", withVersion: true },
  available: { text: "发现新版本 v", tone: "warning", withVersion: true },
  installing: { text: "更新安装中", tone: "warning" },
  installed: { text: "更新完成，正在重启", tone: "running" },
  failed: { text: "更新失败，可继续使用", tone: "error" },
};
const UNKNOWN_CHIP = { text: "更新状态未知", tone: "idle" };
// A failed check: nothing was downloaded or replaced, the next check may answer.
const CHECK_FAILED_CHIP = { text: "检查更新失败", tone: "warning" };

// The chip's text, tone, class and tooltip for an update state.
export function updateStatusLabel(state) {
  const status = toText(state?.status);
  const checkFailed = status === "failed" && toText(state?.stage) === "check";
  const chip = checkFailed ? CHECK_FAILED_CHIP : Object.prototype.hasOwnProperty.call(STATUS_CHIPS, status) ? STATUS_CHIPS[status] : UNKNOWN_CHIP;
  const version = toText(state?.release?.version);
  let text = chip.withVersion ? chip.text + version : chip.text;
  const progress = Number(state?.progress);
  if (status === "installing" && progress > 0) text += ` ${Math.round(progress)}%`;
  const error = toText(state?.error);
  let title;
  if (error) title = checkFailed ? `客户端更新：${error}。点击重新检查` : `客户端更新：${error}`;
  else if (version) title = `有新版本 v${version}，点击查看并选择立即更新或暂不更新`;
  else title = `客户端更新：${text}。点击重新检查`;
  return { text, tone: chip.tone, className: `status-chip update-reminder ${chip.tone}`, title };
}
