// The order-request counter: every order request a member page starts is
// counted and numbered, however it goes out (fetch, XMLHttpRequest,
// navigator.sendBeacon, a form posted to an order address), and its answer is
// kept in a short history with its number. Two scripts include this file:
// order-request-hook.js, placed into every platform window's top document at
// document start, before the page's own scripts, so a request helper that
// keeps its own reference to `fetch` at load still gets the counting one; and
// the page executor, which installs it on its first run in a page that lacks
// it. Installed once per page (`__zarnQuendOrderHook`). Declarations only;
// needs textValue and finite (page-values.js).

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

// Installs the counting once per page, and the jQuery capture once jQuery is
// there: placed at document start, the page's jQuery comes later, so the
// capture is added by the first executor run that finds it.
function installHook() {
  if (!window.__zarnQuendOrderHook) installRequestCounting();
  installJQueryCapture();
}

function installRequestCounting() {
  const root = window;
  root.__zarnQuendOrderHook = true;
  root.__zarnQuendOrderEvents = [];
  root.__zarnQuendOrderSeq = 0;
  root.__zarnQuendOrderRequestsInFlight = 0;
  root.__zarnQuendOrderRequestsStarted = 0;

  const emit = ({ url, method, status, body, request = null }) => {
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
      ...(request ? { request } : {}),
    });
    if (events.length > ORDER_HISTORY_LIMIT) events.splice(0, events.length - ORDER_HISTORY_LIMIT);
  };
  // Counts an order request (every one started, and those in flight until
  // their end); the returned function ends it once and carries the
  // request's number (null for a request that is no order).
  const requestStarted = (method, url) => {
    if (!isOrderRequest(method, url)) return Object.assign(() => {}, { number: null });
    const number = finite(root.__zarnQuendOrderRequestsStarted) + 1;
    root.__zarnQuendOrderRequestsStarted = number;
    root.__zarnQuendOrderRequestsInFlight = finite(root.__zarnQuendOrderRequestsInFlight) + 1;
    let ended = false;
    const end = () => {
      if (ended) return;
      ended = true;
      root.__zarnQuendOrderRequestsInFlight = Math.max(0, finite(root.__zarnQuendOrderRequestsInFlight) - 1);
    };
    return Object.assign(end, { number });
  };
  // An order request whose answer the page never reads (a beacon, a posted
  // form that leaves the page) is counted as started, never as in flight.
  const sentBlind = (method, url) => requestStarted(method, url)();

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
            .then((body) => emit({ url, method, status: response.status, body, request: ended.number }), () => {})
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
      const number = ended.number;
      request.addEventListener("loadend", () => {
        emit({ url, method, status: request.status, body: responseText(), request: number });
        ended();
      });
      request.addEventListener("error", () => emit({ url, method, status: request.status, body: "", request: number }));
      request.addEventListener("timeout", () => emit({ url, method, status: request.status, body: "", request: number }));
      try {
        return send.apply(this, arguments);
      } catch (error) {
        ended();
        throw error;
      }
    };
  }

  const navigatorObject = root.navigator;
  if (navigatorObject && typeof navigatorObject.sendBeacon === "function") {
    const beacon = navigatorObject.sendBeacon;
    navigatorObject.sendBeacon = function capturedBeacon(url) {
      sentBlind("POST", textValue(url));
      return beacon.apply(navigatorObject, arguments);
    };
  }

  // A form posted to an order address, by its submit control or by script.
  const formPost = (form, submitter) => {
    try {
      const method = (submitter && submitter.getAttribute("formmethod")) || form.getAttribute("method") || "GET";
      const action = (submitter && submitter.getAttribute("formaction")) || form.getAttribute("action") || location.href;
      sentBlind(method, new URL(action, location.href).href);
    } catch (formError) {
      // A form whose address cannot be read is counted by its page address.
      sentBlind(form.getAttribute("method") || "GET", location.href);
    }
  };
  const Form = root.HTMLFormElement;
  if (Form && Form.prototype && typeof Form.prototype.submit === "function") {
    const submitForm = Form.prototype.submit;
    Form.prototype.submit = function capturedSubmit() {
      formPost(this, null);
      return submitForm.apply(this, arguments);
    };
  }
  // Counted where the post really goes out: after every handler of the page
  // had its say, unless one of them stopped it.
  root.addEventListener("submit", (event) => {
    if (event.defaultPrevented || !(event.target instanceof root.HTMLFormElement)) return;
    formPost(event.target, event.submitter || null);
  });

  root.__zarnQuendEmitOrderEvent = emit;
}

// Builds that bypass the request object are still seen through jQuery
// (a jQuery request is then captured twice, with different numbers).
function installJQueryCapture() {
  const root = window;
  const emit = root.__zarnQuendEmitOrderEvent;
  const jquery = typeof root.jQuery === "function" ? root.jQuery : typeof root.$ === "function" ? root.$ : null;
  if (!jquery || typeof emit !== "function" || root.__zarnQuendJQueryOrderHook) return;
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
