// Hands a small shell-script installer to the package commands and runs it;
// the program then ends and comes back, and this page, loaded again, says so.
const invoke = (cmd, args) => window.__QUEND__.core.invoke(cmd, args);
const report = (record) => window.webkit.messageHandlers.zarnTestReport.postMessage(JSON.stringify(record));
const RAN_KEY = "e2e-update-started";

async function settle(promise) {
  try {
    return { ok: true, value: await promise };
  } catch (error) {
    return { ok: false, error: typeof error === "string" ? error : `not a text: ${String(error)}` };
  }
}

async function sha256Hex(bytes) {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
  return Array.from(digest, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

// The installer writes down its argument. Started a second time it ends its
// waiter, so a lost page flag can never start a chain of relaunches.
const INSTALLER = [
  "#!/bin/sh",
  'if [ -e "$ZARN_E2E_INSTALLER_MARK" ]; then kill -9 "$PPID"; exit 1; fi',
  'printf \'%s\' "$*" > "$ZARN_E2E_INSTALLER_MARK"',
  "sleep 0.3",
  "",
].join("\n");

if (localStorage.getItem(RAN_KEY)) {
  report({ update: "relaunched" });
} else {
  localStorage.setItem(RAN_KEY, "1");
  const results = { update: "started" };
  results.beforeConsent = await settle(invoke("prepare_client_update", {}));
  await invoke("accept_eula", { agreed: true });
  const bytes = new TextEncoder().encode(INSTALLER);
  const id = await invoke("prepare_client_update", {});
  results.id = id;
  results.append = await settle(invoke("append_client_update_chunk", { path: id, chunk: btoa(INSTALLER) }));
  results.finalize = await settle(invoke("finalize_client_update", { path: id, expectedSha256: await sha256Hex(bytes), expectedSize: bytes.length }));
  report(results);
  await settle(invoke("run_client_update", { path: id }));
}
