// Small readers for loose records (stored state, page answers, form values),
// shared so every module treats odd input the same way.

export function isObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

export function textOf(value) {
  return value === null || value === undefined ? "" : String(value);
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
