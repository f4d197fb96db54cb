// The console's own update source: it asks the back-end service for a newer
// version and installs one by downloading the package and handing it to the
// native side piece by piece, which checks its size and SHA-256 digest and
// runs it. Metadata and package come over https only. Fetch and the native
// command call are passed in, so this runs alike in the console and under tests.

import { httpsBase, isHttpsAddress } from "./https-address.js";
import { toText } from "./parser.js";
import { errorText, isObject } from "./values.js";
import { UPDATE_ARCH, UPDATE_TARGET, isNewerAppVersion } from "./update.js";

export const UPDATE_CHECK_PATH = "/api/v1/client/update";
const BASE64_SLICE = 0x8000;

export function buildUpdateCheckUrl(serverBaseUrl, currentVersion) {
  const base = httpsBase(serverBaseUrl);
  if (!base) return "";
  const query = new URLSearchParams({ current_version: toText(currentVersion), target: UPDATE_TARGET, arch: UPDATE_ARCH });
  return `${base}${UPDATE_CHECK_PATH}?${query}`;
}

// Bytes as standard Base64 with pad characters. The bytes become text in
// slices, so no single call gets more arguments than the engine allows.
export function bytesToBase64(bytes) {
  const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  let text = "";
  for (let start = 0; start < view.length; start += BASE64_SLICE) {
    text += String.fromCharCode.apply(null, view.subarray(start, start + BASE64_SLICE));
  }
  return btoa(text);
}


// A native command; its rejection text becomes the error's message.
async function runCommand(invoke, name, args) {
  try {
    return await invoke(name, args);
  } catch (error) {
    throw new Error(errorText(error));
  }
}

// A redirect may move to another https address, never away from https.
function refuseInsecureRedirect(response, prefix) {
  const finalUrl = toText(response?.url);
  if (finalUrl && !isHttpsAddress(finalUrl)) throw new Error(`${prefix}重定向到了非 HTTPS 地址`);
}

const positiveNumber = (value) => {
  const number = Number(value);
  return Number.isFinite(number) && number > 0 ? number : 0;
};

export async function installRemoteClientUpdate(metadata, onEvent = () => {}, { fetchFn, invoke } = {}) {
  if (typeof invoke !== "function") throw new Error("当前运行环境没有更新安装通道");
  const release = isObject(metadata) ? metadata : {};
  const url = toText(release.url).trim();
  if (!isHttpsAddress(url)) throw new Error("更新包地址无效");
  const expectedSha256 = toText(release.sha256);
  if (!expectedSha256.trim()) throw new Error("更新包 SHA-256 校验失败，已放弃安装");

  const response = await fetchFn(url, { cache: "no-store" });
  refuseInsecureRedirect(response, "更新包下载失败：");
  if (!response.ok) throw new Error(`更新包下载失败：HTTP ${response.status}`);
  const expectedSize = positiveNumber(release.size) || positiveNumber(response.headers?.get?.("content-length"));
  onEvent({ event: "Started", data: { contentLength: expectedSize } });

  // The native side knows the size before the first piece and refuses one
  // that would take the package past it (or past its fixed bound when no
  // size was announced); the body is then read no further.
  const announcedSize = Math.floor(expectedSize);
  const path = await runCommand(invoke, "prepare_client_update", { expectedSize: announcedSize });
  const hand = async (piece) => {
    await runCommand(invoke, "append_client_update_chunk", { path, chunk: bytesToBase64(piece) });
    onEvent({ event: "Progress", data: { chunkLength: piece.byteLength } });
  };
  if (typeof response.body?.getReader === "function") {
    const reader = response.body.getReader();
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        if (value?.byteLength) await hand(value);
      }
    } catch (error) {
      reader.cancel().catch(() => {});
      throw error;
    }
  } else {
    await hand(new Uint8Array(await response.arrayBuffer()));
  }
  await runCommand(invoke, "finalize_client_update", { path, expectedSha256, expectedSize: announcedSize });
  await runCommand(invoke, "run_client_update", { path });
}

export const UPDATE_CHECK_TIMEOUT_MS = 20000;

// The self-hosted source, or null where it cannot work: without native
// commands or without an https back-end. A check that has no answer within
// `checkTimeoutMs` fails, so the console never stays on "checking".
export function createRemoteUpdateSource({ serverBaseUrl, currentVersion, fetchFn, invoke, checkTimeoutMs = UPDATE_CHECK_TIMEOUT_MS } = {}) {
  const checkUrl = buildUpdateCheckUrl(serverBaseUrl, currentVersion);
  if (typeof invoke !== "function" || typeof fetchFn !== "function" || !checkUrl) return null;
  return {
    async check() {
      const abort = new AbortController();
      let timedOut = false;
      const timer = setTimeout(() => {
        timedOut = true;
        abort.abort();
      }, checkTimeoutMs);
      let response;
      let answer;
      try {
        response = await fetchFn(checkUrl, { cache: "no-store", signal: abort.signal });
        refuseInsecureRedirect(response, "更新检查失败：");
        if (response.status === 204) return null;
        if (!response.ok) throw new Error(`更新检查失败：HTTP ${response.status}`);
        answer = await response.json();
      } catch (error) {
        if (timedOut) throw new Error(`更新检查失败：更新服务器 ${Math.max(1, Math.round(checkTimeoutMs / 1000))} 秒内无响应`);
        if (error instanceof SyntaxError) throw new Error("更新检查失败：更新服务器的回复不是有效的 JSON");
        if (response) throw error;
        throw new Error(`更新检查失败：无法连接更新服务器（${errorText(error)}）`);
      } finally {
        clearTimeout(timer);
      }
      if (!isObject(answer) || !toText(answer.version).trim() || !toText(answer.url).trim()) return null;
      if (!isNewerAppVersion(answer.version, currentVersion)) return null;
      return {
        version: toText(answer.version),
        body: toText(answer.notes),
        date: toText(answer.pub_date),
        downloadUrl: toText(answer.url),
        rawJson: answer,
        downloadAndInstall: (onEvent) => installRemoteClientUpdate(answer, onEvent, { fetchFn, invoke }),
      };
    },
  };
}
