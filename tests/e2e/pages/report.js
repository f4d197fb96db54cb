// What the end-to-end pages share: a command's outcome as a plain record,
// and the report channel to the test.
export async function settle(promise) {
  try {
    return { ok: true, value: await promise };
  } catch (error) {
    return { ok: false, error: typeof error === "string" ? error : `not a text: ${String(error)}` };
  }
}

export const invoke = (cmd, args) => window.__QUEND__.core.invoke(cmd, args);

export function report(results) {
  window.webkit.messageHandlers.zarnTestReport.postMessage(JSON.stringify(results));
}
