// ==== 4. Order capture ======================================================
// A section of the page executor (executor.js), composed after executor-round-gate.js.

// The page's network answers, captured once per page into a short history
// that every execution in the page shares; sequence numbers only grow, so a
// submission looks only at answers numbered above the number it read before
// its click. Order requests in flight are counted, so the page's own
// submission flag is never cleared under a request that is still out.
const ORDER_HISTORY_LIMIT = 100;
const ORDER_BODY_LIMIT = 200000;

function isOrderResponseUrl(url) {
  return /bet|order/i.test(textValue(url));
}

// An order request is a POST to an order address; the page's polls and order
// lists are GETs.
function isOrderRequest(method, url) {
  return textValue(method).toUpperCase() === "POST" && isOrderResponseUrl(url);
}

function capturedEvents() {
  return Array.isArray(window.__zarnQuendOrderEvents) ? window.__zarnQuendOrderEvents : [];
}

// The platform's answer to an order request numbered above `orderSeq`.
function orderAnsweredSince(orderSeq) {
  return capturedEvents().some(
    (event) => event && event.seq > orderSeq && event.status > 0 && isOrderRequest(event.method, event.url),
  );
}

// Whether the page started an order request since `startedBefore` of them.
function orderSentSince(startedBefore) {
  return finite(window.__zarnQuendOrderRequestsStarted) > startedBefore;
}

function orderRequestInFlight() {
  return finite(window.__zarnQuendOrderRequestsInFlight) > 0;
}

function installHook() {
  const root = window;
  if (root.__zarnQuendOrderHook) return;
  root.__zarnQuendOrderHook = true;
  root.__zarnQuendOrderEvents = [];
  root.__zarnQuendOrderSeq = 0;
  root.__zarnQuendOrderRequestsInFlight = 0;
  root.__zarnQuendOrderRequestsStarted = 0;

  const emit = ({ url, method, status, body }) => {
    const seq = finite(root.__zarnQuendOrderSeq) + 1;
    root.__zarnQuendOrderSeq = seq;
    if (!Array.isArray(root.__zarnQuendOrderEvents)) root.__zarnQuendOrderEvents = [];
    const events = root.__zarnQuendOrderEvents;
    events.push({
      seq,
      url: textValue(url) || location.href,
      method: (textValue(method) || "GET").toUpperCase(),
      status: finite(status),
      body: textValue(body).slice(0, ORDER_BODY_LIMIT),
      capturedAt: new Date().toISOString(),
    });
    if (events.length > ORDER_HISTORY_LIMIT) events.splice(0, events.length - ORDER_HISTORY_LIMIT);
  };
  // Counts an order request (every one started, and those in flight until
  // their end); the returned function ends it once.
  const requestStarted = (method, url) => {
    if (!isOrderRequest(method, url)) return () => {};
    root.__zarnQuendOrderRequestsStarted = finite(root.__zarnQuendOrderRequestsStarted) + 1;
    root.__zarnQuendOrderRequestsInFlight = finite(root.__zarnQuendOrderRequestsInFlight) + 1;
    let ended = false;
    return () => {
      if (ended) return;
      ended = true;
      root.__zarnQuendOrderRequestsInFlight = Math.max(0, finite(root.__zarnQuendOrderRequestsInFlight) - 1);
    };
  };

  const originalFetch = root.fetch;
  root.__zarnQuendOriginalFetch = originalFetch;
  if (typeof originalFetch === "function") {
    root.fetch = function capturedFetch(input, init) {
      const url = typeof input === "string" ? input : input && input.url ? input.url : textValue(input);
      const method = (init && init.method) || (input && typeof input === "object" && input.method) || "GET";
      const ended = requestStarted(method, url);
      let answer;
      try {
        answer = originalFetch.apply(root, arguments);
      } catch (error) {
        ended();
        throw error;
      }
      Promise.resolve(answer).then(
        (response) => {
          let copy = null;
          try {
            copy = response.clone();
          } catch (cloneError) {
            copy = null;
          }
          if (!copy) return ended();
          copy
            .text()
            .then((body) => emit({ url, method, status: response.status, body }), () => {})
            .finally(ended);
        },
        ended,
      );
      return answer;
    };
  }

  const Request = root.XMLHttpRequest;
  if (Request && Request.prototype) {
    const open = Request.prototype.open;
    const send = Request.prototype.send;
    Request.prototype.open = function capturedOpen(method, url) {
      this.__zarnMethod = (textValue(method) || "GET").toUpperCase();
      this.__zarnUrl = textValue(url);
      return open.apply(this, arguments);
    };
    Request.prototype.send = function capturedSend() {
      const request = this;
      const url = request.__zarnUrl;
      const method = request.__zarnMethod;
      const ended = requestStarted(method, url);
      // The answer's text; one the page reads as JSON has none, so its
      // parsed value is written out again.
      const responseText = () => {
        try {
          if (request.responseType === "json") return request.response == null ? "" : JSON.stringify(request.response);
          return request.responseType === "" || request.responseType === "text" ? request.responseText : "";
        } catch (readError) {
          return "";
        }
      };
      request.addEventListener("loadend", () => {
        emit({ url, method, status: request.status, body: responseText() });
        ended();
      });
      request.addEventListener("error", () => emit({ url, method, status: request.status, body: "" }));
      request.addEventListener("timeout", () => emit({ url, method, status: request.status, body: "" }));
      try {
        return send.apply(this, arguments);
      } catch (error) {
        ended();
        throw error;
      }
    };
  }

  // Builds that bypass the request object are still seen through jQuery
  // (a jQuery request is then captured twice, with different numbers).
  const jquery = typeof root.jQuery === "function" ? root.jQuery : typeof root.$ === "function" ? root.$ : null;
  if (jquery && !root.__zarnQuendJQueryOrderHook) {
    root.__zarnQuendJQueryOrderHook = true;
    const captured = (event, request, settings) =>
      emit({
        url: (settings && settings.url) || location.href,
        method: (settings && settings.type) || "GET",
        status: (request && request.status) || 0,
        body: (request && request.responseText) || "",
      });
    try {
      jquery(document).on("ajaxComplete.zarnquend ajaxError.zarnquend", captured);
    } catch (listenError) {
      // Not jQuery after all: the request-object capture still sees its requests.
    }
  }
  root.__zarnQuendEmitOrderEvent = emit;
}
