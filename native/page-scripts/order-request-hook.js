(() => {
  // Placed into every platform window's top document at document start,
  // before the page's own scripts: the page's order requests are counted from
  // its first script on, so one sent through a reference to `fetch` that a
  // request helper kept at load is counted too. Every later executor run in
  // the page finds the counter installed and reads it.
  // @include page-values.js
  // @include order-request-counter.js
  installHook();
})();
