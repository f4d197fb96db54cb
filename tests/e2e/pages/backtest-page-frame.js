// The backtest page as the console frames it: its number filter generates
// candidates in the frame, and this page reports the message it receives.
import { report } from "./report.js";

const frame = document.getElementById("desktop-filter-frame");
const received = [];
window.addEventListener("message", (event) => {
  received.push({ origin: event.origin, fromFrame: event.source === frame.contentWindow, data: event.data });
});

function until(check, what) {
  return new Promise((resolve, reject) => {
    const limit = Date.now() + 20000;
    const poll = () => {
      if (check()) return resolve();
      if (Date.now() > limit) return reject(new Error(`gave up waiting for ${what}`));
      setTimeout(poll, 50);
    };
    poll();
  });
}

const pageErrors = [];
try {
  await until(() => frame.contentDocument?.readyState === "complete" && frame.contentDocument.body?.classList.contains("embed-filter"), "the filter");
  frame.contentWindow.addEventListener("error", (event) => pageErrors.push(String(event.message)));
  const inner = frame.contentDocument;
  inner.getElementById("filter-play").value = "two";
  inner.getElementById("filter-play").dispatchEvent(new Event("change", { bubbles: true }));
  inner.getElementById("filter-pair").value = "back";
  inner.getElementById("filter-generate").click();
  await until(() => received.length > 0, "the filter's message");
  const [first] = received;
  report({
    filterFrame: true,
    ownOrigin: location.origin,
    origin: first.origin,
    fromFrame: first.fromFrame,
    type: first.data?.type,
    candidateCount: first.data?.candidateCount,
    firstCodes: first.data?.codes?.slice(0, 3),
    play: first.data?.play,
    pair: first.data?.pair,
    status: inner.getElementById("filter-status").textContent,
    pageErrors,
  });
} catch (error) {
  report({ filterFrame: true, failure: String(error), status: frame.contentDocument?.getElementById("filter-status")?.textContent ?? null });
}
