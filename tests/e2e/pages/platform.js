// Drives platform windows the way the console does and reports to the test:
// every `platform-page-snapshot` event (with whether this window has the
// focus at that moment), the answers of the commands, and a calibration
// started once the calibration page has shown itself.
//   ?open=[{profile, slot, loginUrl, title}, ...]  each opened twice at once
//   &pick={profile, slot, role}                    started after that window's first snapshot
import { invoke, report, settle } from "./report.js";

const params = new URLSearchParams(location.search);

const pick = params.get("pick") ? JSON.parse(params.get("pick")) : null;
let pickStarted = false;

await invoke("accept_eula", { agreed: true });
await window.__QUEND__.event.listen("platform-page-snapshot", ({ payload }) => {
  report({ snapshot: payload, focused: document.hasFocus() });
  const s = payload.snapshot;
  if (pick && !pickStarted && payload.profile === pick.profile && s.phase === "finished" && /api:/.test(s.bodyText)) {
    pickStarted = true;
    settle(invoke("pick_platform_selector", pick)).then((answer) => report({ pickAnswer: answer }));
  }
});
for (const args of JSON.parse(params.get("open") || "[]")) {
  const [first, second] = await Promise.all([
    settle(invoke("open_platform_login_window", args)),
    settle(invoke("open_platform_login_window", args)),
  ]);
  report({ opened: args.profile, first, second });
}
