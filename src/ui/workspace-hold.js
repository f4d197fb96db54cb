// The exclusive hold of one workspace (a profile in a slot) across the
// program's console windows: only the window holding it plans, sends and
// saves that workspace; another window shows it read-only and takes over
// once the holder's window is gone. The hold is a Web Lock of the console's
// origin: the browser lets it go when the window closes, reloads or its web
// process ends.
export const HELD_ELSEWHERE_MESSAGE = "该页面配置已在另一个窗口中打开：本窗口只读，不会计划或发送投注；关闭另一个窗口后本窗口自动接管";
export const TAKEN_OVER_MESSAGE = "另一个窗口已关闭，本窗口已接管该页面配置";

export function workspaceHoldName(profileId, slot) {
  return `zarn-workspace:${slot}:${profileId}`;
}

// Asks for the hold at once. `held` tells whether this window has it now;
// when not, `later` resolves once it has it. `release()` gives it up, or
// stops waiting for it. Without the Web Locks API (a plain browser page
// without it) every window holds its own workspaces, as before.
export async function takeWorkspaceHold(name, locks = globalThis.navigator?.locks) {
  if (typeof locks?.request !== "function") return { held: true, later: null, release() {} };
  let letGo;
  const released = new Promise((resolve) => {
    letGo = resolve;
  });
  const held = await new Promise((answer, fail) => {
    locks
      .request(name, { ifAvailable: true }, (lock) => {
        answer(lock !== null);
        return lock ? released : null;
      })
      .catch(fail);
  });
  if (held) return { held: true, later: null, release: letGo };
  const waiting = new AbortController();
  const later = new Promise((resolve, reject) => {
    locks
      .request(name, { signal: waiting.signal }, () => {
        resolve();
        return released;
      })
      .catch(reject);
  });
  later.catch(() => {});
  return {
    held: false,
    later,
    release() {
      waiting.abort();
      letGo();
    },
  };
}
