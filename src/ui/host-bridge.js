// The console's one way to the native host: commands through the script-API
// global `__QUEND__` and its events. In a plain browser there is no host; the
// console then runs in rehearsal.
const NO_COMMAND_CHANNEL = "当前运行环境没有 Quend 命令通道";
const NO_EXECUTION_CHANNEL = "当前运行环境没有 Quend 页面执行通道";

function nativeApi() {
  const api = globalThis.__QUEND__;
  return api && typeof api.core?.invoke === "function" ? api : null;
}

export function hasNativeHost() {
  return nativeApi() !== null;
}

// Resolves with the command's JSON result; rejects with its error text (the
// host answers failures with plain texts).
export function invokeCommand(cmd, args = {}) {
  const api = nativeApi();
  if (!api) return Promise.reject(new Error(NO_COMMAND_CHANNEL));
  return api.core.invoke(cmd, args);
}

// Resolves with a function that removes the handler; null without a host.
export function listenEvent(event, handler) {
  const listen = nativeApi()?.event?.listen;
  return typeof listen === "function" ? listen(event, handler) : null;
}

// A rejected command carries a plain text, a page error a message; with
// neither, the call site's fallback is shown.
export { errorText } from "../shared/values.js";

// What every platform adapter of a console window gets to send a batch into
// its platform page.
export function createPlatformCommandExecutor() {
  return async (payload) => {
    if (!hasNativeHost()) throw new Error(NO_EXECUTION_CHANNEL);
    return invokeCommand("execute_platform_commands", { profile: payload?.profileId, slot: payload?.slot, payload });
  };
}
