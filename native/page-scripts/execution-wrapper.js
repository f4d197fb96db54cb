(root, id, execute) => {
  // Runs the page executor in a platform page and keeps its outcome in the
  // page's result store under the execution id until the bridge has read it
  // and removes it (execution-results.js). The bridge composes "(" + this +
  // ")(globalThis, <id>, async () => { const payload = …; <executor> })" and
  // evaluates it; the value returned here is the pending record's JSON text.
  // An execution whose record the bridge removed (it gave up waiting) keeps
  // its outcome out of the store.
  const storeRoot = root !== null && typeof root === "object" ? root : globalThis;
  const key = id == null ? "" : String(id);
  if (storeRoot.__zarnQuendExecutionResults === null || typeof storeRoot.__zarnQuendExecutionResults !== "object") {
    storeRoot.__zarnQuendExecutionResults = {};
  }
  const store = storeRoot.__zarnQuendExecutionResults;
  const pending = { id: key, status: "pending" };
  store[key] = pending;
  const settle = (record) => {
    if (Object.prototype.hasOwnProperty.call(store, key)) store[key] = record;
  };
  const failed = (error) => {
    let message = "";
    try {
      message = error && error.message ? String(error.message) : String(error == null ? "" : error);
    } catch (textError) {
      message = "";
    }
    settle({ id: key, status: "failed", error: message || "页面执行失败" });
  };
  Promise.resolve()
    .then(() => execute())
    .then((value) => {
      settle({ id: key, status: "done", value: value == null ? "" : String(value) });
    })
    .catch(failed);
  // Nobody reads this value, but the program takes it in: a page that
  // replaced the JSON writer gets no value of its own handed over.
  const text = JSON.stringify(pending);
  return typeof text === "string" && text.length <= 1000 ? text : "null";
}
