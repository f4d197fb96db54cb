(id, remove) => {
  // The bridge's access to one execution's record in the page's result store
  // (execution-wrapper.js writes it). Read: the record's JSON text, "null"
  // when there is none; the record stays, so an answer that reaches the
  // bridge late loses nothing. Remove: the record is deleted, once the bridge
  // has read it final or has given up on it; an execution that ends after
  // that finds no record to write into.
  const store = globalThis.__zarnQuendExecutionResults;
  const key = id == null ? "" : String(id);
  const held = store !== null && typeof store === "object" && Object.prototype.hasOwnProperty.call(store, key);
  if (remove) {
    if (held) delete store[key];
    return "null";
  }
  return JSON.stringify(held ? store[key] : null);
}
