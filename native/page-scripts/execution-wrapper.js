(root, id, execute) => {
  // Runs the page executor in a platform page and keeps its outcome in the
  // page's result store under the execution id until the bridge's poll reads
  // and removes it. The bridge composes "(" + this + ")(globalThis, <id>,
  // async () => { const payload = …; <executor> })" and evaluates it; the
  // value returned here is the pending record's JSON text.
  const storeRoot = root !== null && typeof root === "object" ? root : globalThis;
  const key = id == null ? "" : String(id);
  if (storeRoot.__zarnQuendExecutionResults === null || typeof storeRoot.__zarnQuendExecutionResults !== "object") {
    storeRoot.__zarnQuendExecutionResults = {};
  }
  const store = storeRoot.__zarnQuendExecutionResults;
  const pending = { id: key, status: "pending" };
  store[key] = pending;
  const failed = (error) => {
    let message = "";
    try {
      message = error && error.message ? String(error.message) : String(error == null ? "" : error);
    } catch (textError) {
      message = "";
    }
    store[key] = { id: key, status: "failed", error: message || "页面执行失败" };
  };
  Promise.resolve()
    .then(() => execute())
    .then((value) => {
      store[key] = { id: key, status: "done", value: value == null ? "" : String(value) };
    })
    .catch(failed);
  return JSON.stringify(pending);
}
