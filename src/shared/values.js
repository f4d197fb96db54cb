// Small readers for loose records (stored state, page answers, form values),
// shared so every module treats odd input the same way.

export function isObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

export function textOf(value) {
  return value === null || value === undefined ? "" : String(value);
}

// The text of a thrown value: an error's message, a rejection's text, or
// the fallback when there is none.
export function errorText(error, fallback = "") {
  const message = error && typeof error === "object" ? error.message : error;
  return textOf(message).trim() || fallback;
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
