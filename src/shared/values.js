// Small readers for loose records (stored state, page answers, form values),
// shared so every module treats odd input the same way.

export function isObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

export function textOf(value) {
  return value === null || value === undefined ? "" : String(value);
}

// What the browser engine itself throws comes with an English message
// ("Failed to fetch", "Load failed", "Unexpected token < in JSON"); a user
// reads these in Chinese. Our own errors pass as they are.
const ENGINE_ERROR_NAMES = new Set([
  "TypeError", "RangeError", "ReferenceError", "SyntaxError", "EvalError", "URIError",
  "AbortError", "TimeoutError", "QuotaExceededError", "NetworkError", "NotFoundError",
  "InvalidStateError", "DataError", "UnknownError", "VersionError", "NotAllowedError", "NotReadableError",
]);
const NETWORK_MESSAGE = /failed to fetch|load failed|networkerror|network connection|could not connect|internet connection|err_[a-z_]+/i;
const HAS_CHINESE = /[\u3400-\u9fff]/;

function engineErrorText(name, message, fallback) {
  if (name === "AbortError") return "请求已中止";
  if (name === "TimeoutError") return "请求超时";
  if (name === "QuotaExceededError" || /quota/i.test(message)) return "存储空间不足";
  if (name === "NetworkError" || (name === "TypeError" && NETWORK_MESSAGE.test(message))) return "网络不可用";
  if (name === "SyntaxError" && /json|token|parse/i.test(message)) return "内容不是有效的 JSON";
  if (name === "NotReadableError" || name === "NotFoundError") return "文件无法读取";
  return fallback || "未知错误";
}

// The text of a thrown value for a user: an error's message, a rejection's
// text, or the fallback when there is none.
export function errorText(error, fallback = "") {
  const message = textOf(error && typeof error === "object" ? error.message : error).trim();
  const name = error && typeof error === "object" ? textOf(error.name) : "";
  if (ENGINE_ERROR_NAMES.has(name) && !HAS_CHINESE.test(message)) return engineErrorText(name, message, fallback);
  return message || fallback;
}

export function listOf(value) {
  return Array.isArray(value) ? value : [];
}

export function copyJson(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

export function deepFreeze(value) {
  if (value && typeof value === "object" && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const key of Object.keys(value)) deepFreeze(value[key]);
  }
  return value;
}
