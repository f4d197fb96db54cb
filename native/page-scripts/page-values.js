// Value rules shared by the page executor and the order-request hook
// (order-request-hook.js). Declarations only; composed into each script's own
// function through "// @include page-values.js".

function textValue(value) {
  return value == null ? "" : String(value);
}

function finite(value, fallback = 0) {
  const number = Number(value);
  return Number.isFinite(number) ? number : fallback;
}
