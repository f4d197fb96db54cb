// What the console's backtest tab checks of a number filter message, as the
// program's web view delivers it from a frame of the console's own origin:
// the message's origin against window.origin, and its source against the
// frame's window.
import { report } from "./report.js";

const frame = document.createElement("iframe");
const seen = [];
let frameLoaded = false;
const timer = setTimeout(() => report({ probe: "filter-frame", received: false, seen, frameLoaded }), 15000);
frame.addEventListener("load", () => {
  frameLoaded = true;
});
window.addEventListener("message", (event) => {
  seen.push({ origin: event.origin, data: event.data });
  if (event.data?.type !== "zarn:backtest-filter-result") return;
  clearTimeout(timer);
  report({
    probe: "filter-frame",
    received: true,
    windowOrigin: window.origin,
    eventOrigin: event.origin,
    fromFrame: event.source === frame.contentWindow,
    type: event.data.type,
  });
});
frame.src = "filter-frame-child.html";
document.body.append(frame);
