import { test } from "node:test";
import assert from "node:assert/strict";
import {
  chooseUpdateSource,
  compareAppVersions,
  isNewerAppVersion,
  normalizeUpdateMetadata,
  parseAppVersion,
  shouldPromptForUpdate,
  updateStatusLabel,
} from "../../../src/shared/update.js";
import { buildUpdateCheckUrl, bytesToBase64, createRemoteUpdateSource } from "../../../src/shared/update-source.js";

test("version texts parse with an optional v, missing parts and build data", () => {
  for (const [text, expected] of [
    ["1.2.95", { major: 1, minor: 2, patch: 95, prerelease: [] }],
    [" v1.2.95 ", { major: 1, minor: 2, patch: 95, prerelease: [] }],
    ["V2", { major: 2, minor: 0, patch: 0, prerelease: [] }],
    ["1.2.95-beta.1+build.7", { major: 1, minor: 2, patch: 95, prerelease: ["beta", "1"] }],
  ]) {
    assert.deepEqual(parseAppVersion(text), expected, text);
  }
  for (const text of ["latest", "", "1.2.3.4", "vv1.2", "1.2.3-", "1.2.3-beta_1", "1..2", null, undefined]) {
    assert.equal(parseAppVersion(text), null, String(text));
  }
});

test("versions order by numbers, then a release above its pre-releases, then identifiers", () => {
  for (const [left, right, order] of [
    ["1.2.95", "1.2.94", 1],
    ["1.10.0", "1.9.9", 1],
    ["v1.2.95", "1.2.95", 0],
    ["1.2", "1.2.0", 0],
    ["1.2.95+build7", "1.2.95", 0],
    ["1.2.95-beta.1", "1.2.95", -1],
    ["1.2.95-beta.1", "1.2.94", 1],
    ["1.2.95-beta.2", "1.2.95-beta.1", 1],
    ["1.2.95-beta.10", "1.2.95-beta.9", 1],
    ["1.2.95-1", "1.2.95-beta", -1],
    ["1.2.95-beta", "1.2.95-beta.1", -1],
    ["1.2.95-alpha", "1.2.95-beta", -1],
    ["1.2.95-99999999999999999999", "1.2.95-99999999999999999998", 1],
    ["latest", "1.2.94", null],
  ]) {
    assert.equal(compareAppVersions(left, right), order, `${left} vs ${right}`);
    if (order !== null) assert.equal(compareAppVersions(right, left), -order || 0, `${right} vs ${left}`);
  }
  assert.equal(isNewerAppVersion("latest", "1.2.94"), false);
  assert.equal(isNewerAppVersion("1.2.95", "1.2.94"), true);
});

test("release metadata: version, platform entry, https address and signature", () => {
  const release = normalizeUpdateMetadata({
    version: " v1.2.95 ",
    notes: " 修复 ",
    pubDate: "2026-12-01",
    platforms: { "windows-x86_64": { url: " https://example.test/setup.exe ", signature: " sig " } },
  });
  assert.deepEqual({ ...release }, {
    version: "1.2.95", notes: "修复", pubDate: "2026-12-01", url: "https://example.test/setup.exe", signature: "sig", platform: "windows-x86_64",
  });
  assert.ok(Object.isFrozen(release));
  const ownMember = normalizeUpdateMetadata({ version: "1.3.0", pub_date: "a", pubDate: "b", "windows-x86_64": { url: "HTTPS://x.test/a" } }, { requireSignature: false });
  assert.equal(ownMember.url, "HTTPS://x.test/a");
  assert.equal(ownMember.pubDate, "a");

  for (const [value, options, message] of [
    [{ version: "latest", url: "https://x.test/a" }, {}, "更新元数据版本无效"],
    ["not an object", {}, "更新元数据版本无效"],
    [{ version: "1.3.0", url: "http://x.test/a", signature: "s" }, {}, "更新包地址无效"],
    [{ version: "1.3.0", url: " ", signature: "s" }, {}, "更新包地址无效"],
    [{ version: "1.3.0", url: "https://x.test/a" }, {}, "更新包缺少签名"],
    [{ version: "1.3.0", platforms: { "windows-x86_64": { url: "ftp://x.test/a" } } }, { requireSignature: false }, "更新包地址无效"],
  ]) {
    assert.throws(() => normalizeUpdateMetadata(value, options), { message }, JSON.stringify(value));
  }
});

test("a newer version is offered unless it is the one put off", () => {
  for (const [remote, current, deferred, prompt] of [
    ["1.2.95", "1.2.94", "", true],
    ["1.2.94", "1.2.94", "", false],
    ["1.2.93", "1.2.94", "", false],
    ["1.2.95", "1.2.94", "1.2.95", false],
    ["v1.2.95", "1.2.94", " 1.2.95 ", false],
    ["1.2.95", "1.2.94", "v1.2.95", false],
    ["1.2.96", "1.2.94", "1.2.95", true],
    ["latest", "1.2.94", "", false],
  ]) {
    assert.equal(shouldPromptForUpdate(remote, current, deferred), prompt, `${remote} ${current} ${deferred}`);
  }
});

test("the host's signed channel is preferred over the self-hosted source", () => {
  const remote = { check: async () => null };
  const native = { check: async () => null };
  assert.equal(chooseUpdateSource(remote, native), native);
  assert.equal(chooseUpdateSource(remote, null), remote);
  assert.equal(chooseUpdateSource(remote, {}), remote);
  assert.equal(chooseUpdateSource(null, undefined), null);
});

test("the chip's text, tone and tooltip follow the state", () => {
  const release = { version: "1.2.95" };
  for (const [state, text, tone, title] of [
    [{ status: "unavailable" }, "更新不可用", "idle", "客户端更新：更新不可用。点击重新检查"],
    [{ status: "checking" }, "检查更新中", "running", "客户端更新：检查更新中。点击重新检查"],
    [{ status: "current" }, "已是最新版本", "running", "客户端更新：已是最新版本。点击重新检查"],
    [{ status: "deferred", release }, "有新版本 v1.2.95", "warning", "有新版本 v1.2.95，点击查看并选择立即更新或暂不更新"],
    [{ status: "available", release }, "发现新版本 v1.2.95", "warning", "有新版本 v1.2.95，点击查看并选择立即更新或暂不更新"],
    [{ status: "installing", release, progress: 0 }, "更新安装中", "warning", "有新版本 v1.2.95，点击查看并选择立即更新或暂不更新"],
    [{ status: "installing", progress: 42.4 }, "更新安装中 42%", "warning", "客户端更新：更新安装中 42%。点击重新检查"],
    [{ status: "installed", progress: 100 }, "更新完成，正在重启", "running", "客户端更新：更新完成，正在重启。点击重新检查"],
    [{ status: "failed", release, error: "更新包下载失败：HTTP 500", stage: "install" }, "更新失败，可继续使用", "error", "客户端更新：更新包下载失败：HTTP 500"],
    // A check that found no answer tells so; nothing was installed or broken.
    [{ status: "failed", error: "更新检查失败：HTTP 500", stage: "check" }, "检查更新失败", "warning", "客户端更新：更新检查失败：HTTP 500。点击重新检查"],
    [{ status: "failed", error: "更新检查失败：无法连接更新服务器", stage: "check" }, "检查更新失败", "warning", "客户端更新：更新检查失败：无法连接更新服务器。点击重新检查"],
    [{ status: "toString" }, "更新状态未知", "idle", "客户端更新：更新状态未知。点击重新检查"],
    [null, "更新状态未知", "idle", "客户端更新：更新状态未知。点击重新检查"],
  ]) {
    const label = updateStatusLabel(state);
    assert.deepEqual(label, { text, tone, className: `status-chip update-reminder ${tone}`, title }, JSON.stringify(state));
  }
});

test("the check address and the Base64 of large pieces", () => {
  assert.equal(
    buildUpdateCheckUrl("https://api.example.test/base/", "1.2.94"),
    "https://api.example.test/base/api/v1/client/update?current_version=1.2.94&target=windows&arch=x86_64",
  );
  assert.equal(buildUpdateCheckUrl("http://api.example.test", "1.2.94"), "");
  const bytes = new Uint8Array(0x8000 * 3 + 5).map((_, i) => (i * 131 + 17) & 0xff);
  assert.equal(bytesToBase64(bytes), Buffer.from(bytes).toString("base64"));
  assert.equal(bytesToBase64(new Uint8Array([0x41, 0x42])), "QUI=");
  assert.equal(bytesToBase64(new Uint8Array()), "");
});

test("a back-end that cannot be reached fails the check with a Chinese reason", async () => {
  const source = createRemoteUpdateSource({
    serverBaseUrl: "https://api.example.test",
    currentVersion: "1.2.94",
    invoke: async () => null,
    fetchFn: async () => {
      throw new TypeError("Could not connect to the server.");
    },
  });
  await assert.rejects(source.check(), { message: "更新检查失败：无法连接更新服务器（网络不可用）" });
});

test("a back-end that never answers fails the check after its time limit, and the request is given up", async () => {
  let signal;
  const source = createRemoteUpdateSource({
    serverBaseUrl: "https://api.example.test",
    currentVersion: "1.2.94",
    invoke: async () => null,
    checkTimeoutMs: 30,
    fetchFn: (url, options) => {
      signal = options.signal;
      return new Promise((resolve, reject) => signal.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))));
    },
  });
  await assert.rejects(source.check(), { message: "更新检查失败：更新服务器 1 秒内无响应" });
  assert.equal(signal.aborted, true);
});

test("a back-end answering with something other than JSON fails the check with a Chinese reason", async () => {
  const source = createRemoteUpdateSource({
    serverBaseUrl: "https://api.example.test",
    currentVersion: "1.2.94",
    invoke: async () => null,
    // such as a captive portal's sign-in page
    fetchFn: async (url) => ({ ok: true, status: 200, redirected: false, url, json: async () => JSON.parse("<html>") }),
  });
  await assert.rejects(source.check(), { message: "更新检查失败：更新服务器的回复不是有效的 JSON" });
});
