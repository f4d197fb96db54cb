// Calls commands through the script API and reports what came back.
import { invoke, report, settle } from "./report.js";

const violations = [];
document.addEventListener("securitypolicyviolation", (event) => violations.push(event.effectiveDirective));

const results = {
  apiPresent: typeof window.__QUEND__?.core?.invoke === "function" && typeof window.__QUEND__?.event?.listen === "function",
  inlineScriptRan: window.__inlineScriptRan === true,
  inlineStyleApplied: getComputedStyle(document.getElementById("styled")).color === "rgb(1, 2, 3)",
  location: location.href,
};
results.infoBefore = await settle(invoke("app_info", {}));
results.acceptMissing = await settle(invoke("accept_eula", {}));
results.accept = await settle(invoke("accept_eula", { agreed: true }));
results.infoAfter = await settle(invoke("app_info"));
results.unknown = await settle(invoke("App_info", {}));
const batch = await settle(invoke("read_recipe_batch"));
results.recipes = batch.ok
  ? {
      keys: Object.keys(batch.value),
      numbers: batch.value.files.map((file) => file.number),
      emptyFiles: batch.value.files.filter((file) => atob(file.base64).length === 0).length,
      source: batch.value.source,
    }
  : batch;
results.missingFile = (await fetch("e2e/no-such-file.js").catch(() => ({ status: "failed" }))).status;
results.httpFetch = await settle(fetch("http://127.0.0.1:9/").then((r) => r.status));
results.violations = violations;
// Key order as the page sees it: native objects carry sorted keys.
results.infoKeys = results.infoAfter.ok ? Object.keys(results.infoAfter.value) : [];
results.acceptKeys = results.accept.ok ? Object.keys(results.accept.value) : [];
report(results);
