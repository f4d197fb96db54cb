// The console's client of the backtest worker: one module worker, made on
// first use; each request gets the next id and waits for the answer with
// that id. A failed answer or a failing worker rejects with its message, so
// the caller reports it: the backtest is never silently recomputed on the
// interface thread, which would freeze the window for as long as it takes.
// Only when no worker can be made at all does `run` resolve with null, and
// the caller computes in the page.
export const WORKER_FAILED = "回测失败";
export const WORKER_BROKEN = "回测 Worker 异常";

export function createBacktestWorkerClient({ createWorker }) {
  let worker = null;
  let nextId = 0;
  const waiting = new Map();

  function failAll(message) {
    const error = new Error(message || WORKER_BROKEN);
    for (const { reject } of waiting.values()) reject(error);
    waiting.clear();
    worker?.terminate();
    worker = null;
  }

  function answer(event) {
    const response = event.data ?? {};
    const pending = waiting.get(response.id);
    if (!pending) return;
    waiting.delete(response.id);
    if (response.ok === true) pending.resolve(response);
    else pending.reject(new Error(typeof response.error === "string" && response.error.trim() ? response.error : WORKER_FAILED));
  }

  function ensureWorker() {
    if (worker) return worker;
    let created;
    try {
      created = createWorker();
    } catch {
      return null;
    }
    if (!created) return null;
    created.addEventListener("message", answer);
    created.addEventListener("error", (event) => {
      event.preventDefault?.();
      if (worker === created) failAll(event.message);
    });
    created.addEventListener("messageerror", () => {
      if (worker === created) failAll("回测结果无法读取");
    });
    worker = created;
    return worker;
  }

  return {
    // Resolves with the worker's answer, or null when no worker can be made.
    run(request) {
      const target = ensureWorker();
      if (!target) return Promise.resolve(null);
      nextId += 1;
      const id = nextId;
      return new Promise((resolve, reject) => {
        waiting.set(id, { resolve, reject });
        try {
          target.postMessage({ ...request, id });
        } catch (error) {
          waiting.delete(id);
          reject(error);
        }
      });
    },
    terminate() {
      failAll("回测已取消");
    },
  };
}

// A module worker of the console's backtest, or null where the page has no
// workers; a worker the page refuses to make throws.
export function createModuleWorker(url) {
  if (typeof Worker !== "function") return null;
  return new Worker(url, { type: "module" });
}
