// Calls commands through the script API and reports what came back.
import { invoke, report, settle } from "./report.js";

const violations = [];
document.addEventListener("securitypolicyviolation", (event) => violations.push(event.effectiveDirective));

// The console's backtest worker, started as the console starts it, answers a
// small request.
function backtestInWorker() {
  return new Promise((resolve, reject) => {
    const worker = new Worker("../ui/backtest-worker.js", { type: "module" });
    worker.onmessage = (event) => {
      worker.terminate();
      const { id, ok, summary, error } = event.data;
      resolve({ id, ok, rounds: summary?.rounds, error });
    };
    worker.onerror = (event) => {
      worker.terminate();
      reject(`worker failed: ${event.message || "no message"}`);
    };
    const draws = Array.from({ length: 12 }, (_, index) => {
      const digits = [index % 10, (index * 3) % 10, (index * 7) % 10];
      return { issue: String(500 + index), digits, sum: digits[0] + digits[1] + digits[2], openTime: "" };
    });
    import("../shared/backtest-strategy-catalog.js").then(({ buildBacktestStrategy }) => {
      const strategy = buildBacktestStrategy("custom-set", { id: "w", play: "one", codes: "1,2,3", ladder: "1 2" });
      worker.postMessage({ id: 9, strategy, draws, settings: { odds: { one: 9.8, two: 98, three: 980 } } });
    }, reject);
  });
}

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
results.worker = await settle(backtestInWorker());
// Key order as the page sees it: native objects carry sorted keys.
results.infoKeys = results.infoAfter.ok ? Object.keys(results.infoAfter.value) : [];
results.acceptKeys = results.accept.ok ? Object.keys(results.accept.value) : [];
report(results);
