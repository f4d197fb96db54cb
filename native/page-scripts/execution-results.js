(id, remove) => {
  // The bridge's access to one execution's record in the page's result store
  // (execution-wrapper.js writes it). Read: the record's JSON text, "null"
  // when there is none; the record stays, so an answer that reaches the
  // bridge late loses nothing. Remove: the record is deleted, once the bridge
  // has read it final or has given up on it; an execution that ends after
  // that finds no record to write into.
  // The page may have replaced the JSON writer: only a text of bounded length
  // leaves the page, and anything else is answered with a short refusal, so
  // the program never takes in a value nested thousands deep or megabytes
  // long. `typeof` and the length of a string are beyond the page's reach.
  // Nothing the page throws on the way (its store, its JSON writer) leaves
  // the page: the thrown value may be megabytes long and its text the page's
  // code, so it is answered with a fixed refusal that never looks at it.
  const RESULT_RECORD_MAX_LENGTH = 1000000;
  try {
    const store = globalThis.__zarnQuendExecutionResults;
    const key = id == null ? "" : String(id);
    const held = store !== null && typeof store === "object" && Object.prototype.hasOwnProperty.call(store, key);
    if (remove) {
      if (held) delete store[key];
      return "null";
    }
    const text = JSON.stringify(held ? store[key] : null);
    if (typeof text !== "string") return { refused: "type", type: typeof text };
    if (text.length > RESULT_RECORD_MAX_LENGTH) return { refused: "length", length: text.length };
    return text;
  } catch {
    return { refused: "exception" };
  }
}
