(root, id, execute) => {
  // Runs the page executor in a platform page and keeps its outcome in the
  // page's result store under the execution id until the bridge has read it
  // and removes it (execution-results.js). The bridge composes "(" + this +
  // ")(globalThis, <id>, async () => { const payload = …; <executor> })" and
  // evaluates it; the value returned here is the pending record's JSON text.
  // An execution whose record the bridge removed (it gave up waiting) keeps
  // its outcome out of the store.
  // Nothing the page throws leaves it: the page may have replaced what this
  // calls (the store, the JSON writer, promises) with something that throws a
  // value megabytes long whose text is the page's code too. Such a throw is
  // answered with a fixed refusal that never looks at the thrown value; the
  // executor does not start when its record could not be stored.
  const PAGE_MESSAGE_MAX_LENGTH = 2000;
  try {
    const storeRoot = root !== null && typeof root === "object" ? root : globalThis;
    const key = id == null ? "" : String(id);
    if (storeRoot.__zarnQuendExecutionResults === null || typeof storeRoot.__zarnQuendExecutionResults !== "object") {
      storeRoot.__zarnQuendExecutionResults = {};
    }
    const store = storeRoot.__zarnQuendExecutionResults;
    const pending = { id: key, status: "pending" };
    store[key] = pending;
    const settle = (record) => {
      try {
        if (Object.prototype.hasOwnProperty.call(store, key)) store[key] = record;
      } catch {
        // The page's store refused the record: the bridge finds it pending
        // or gone and reports the execution unsettled.
      }
    };
    // The executor's own failures are errors with a short message; of
    // anything else only a message that is a short text is kept, and the
    // thrown value is never turned into text.
    const failed = (error) => {
      let message = "";
      try {
        const candidate = error !== null && typeof error === "object" ? error.message : undefined;
        if (typeof candidate === "string" && candidate.length <= PAGE_MESSAGE_MAX_LENGTH) message = candidate;
      } catch {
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
  } catch {
    return '{"refused":"exception"}';
  }
}
