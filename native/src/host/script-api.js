// The script-API global `__QUEND__` of the application's own pages, placed
// before the page's scripts. core.invoke(cmd, args) resolves with the
// command's JSON result and rejects with its error text; event.listen(event,
// handler) resolves with a function that removes the handler, which receives
// {event, id, payload}.
(() => {
  "use strict";
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quend;
  if (!channel || Object.prototype.hasOwnProperty.call(window, "__QUEND__")) return;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const listeners = new Map();
  let nextId = 1;

  function errorText(error) {
    if (typeof error === "string") return error;
    if (error && typeof error.message === "string") return error.message;
    return String(error);
  }

  function invoke(cmd, args = {}) {
    let message;
    try {
      message = { cmd: String(cmd), args: args === undefined ? {} : JSON.parse(JSON.stringify(args)) };
    } catch (error) {
      return Promise.reject(errorText(error));
    }
    return post(message).then(
      (text) => JSON.parse(text),
      (error) => { throw errorText(error); },
    );
  }

  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject("handler must be a function");
    const id = nextId++;
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return Promise.resolve(() => {
      const set = listeners.get(name);
      if (set) set.delete(id);
    });
  }

  // The host hands the payload over as JSON text: parsed here, every key of
  // it (a "__proto__" one too) stays a plain key of its own.
  function dispatch(event, payloadText) {
    const set = listeners.get(event);
    if (!set) return;
    let payload;
    try {
      payload = parse(payloadText);
    } catch (error) {
      console.error(error);
      return;
    }
    for (const [id, handler] of [...set]) {
      try {
        handler({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  const api = {
    core: Object.freeze({ invoke }),
    event: Object.freeze({ listen }),
  };
  Object.defineProperty(api, "__dispatchEvent", { value: dispatch });
  Object.defineProperty(window, "__QUEND__", { value: api, writable: false, configurable: false, enumerable: false });
})();
