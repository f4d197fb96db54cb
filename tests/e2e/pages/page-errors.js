// Placed at document start into the application's windows of the end-to-end
// build. Gathers what the page throws or leaves rejected, resources that fail
// to load and what the content-security policy blocks, and reports it once
// the page has loaded and had a moment to finish starting.
(() => {
  const SETTLE_MS = 1500;
  const problems = [];
  const describe = (value) => (value instanceof Error ? `${value.name}: ${value.message}` : String(value));
  window.addEventListener(
    "error",
    (event) => {
      if (event.target !== window && event.target) {
        const element = event.target;
        problems.push(`failed to load ${element.src || element.href || element.tagName}`);
      } else {
        problems.push(`uncaught ${describe(event.error ?? event.message)} at ${event.filename}:${event.lineno}`);
      }
    },
    true,
  );
  window.addEventListener("unhandledrejection", (event) => problems.push(`unhandled rejection: ${describe(event.reason)}`));
  document.addEventListener("securitypolicyviolation", (event) =>
    problems.push(`blocked by ${event.effectiveDirective}: ${event.blockedURI}`),
  );
  window.addEventListener("load", () => {
    setTimeout(() => {
      window.webkit.messageHandlers.zarnTestReport.postMessage(
        JSON.stringify({ pageLoaded: location.href, pageErrors: problems }),
      );
    }, SETTLE_MS);
  });
})();
