// ==== 4. Order capture ======================================================
// A section of the page executor (executor.js), composed after order-request-counter.js.

// The page's network answers, captured once per page into a short history
// that every execution in the page shares; sequence numbers only grow, so a
// submission looks only at answers numbered above the number it read before
// its click. Every order request the page starts is counted and numbered,
// however it goes out (fetch, XMLHttpRequest, navigator.sendBeacon, a form
// posted to an order address), and its answer carries its number: a batch
// tells its own request's answer from any other, and sees any other order
// request started while it runs. Those in flight are counted too, so the
// page's own submission flag is never cleared under a request still out.
// The counting itself is order-request-counter.js, composed just above.

function capturedEvents() {
  return Array.isArray(window.__zarnQuendOrderEvents) ? window.__zarnQuendOrderEvents : [];
}

// The platform's answer to an order request numbered above `orderSeq`.
function orderAnsweredSince(orderSeq) {
  return capturedEvents().some(
    (event) => event && event.seq > orderSeq && event.status > 0 && isOrderRequest(event.method, event.url),
  );
}

function orderRequestsStarted() {
  return finite(window.__zarnQuendOrderRequestsStarted);
}

// Whether the page started an order request since `startedBefore` of them.
function orderSentSince(startedBefore) {
  return orderRequestsStarted() > startedBefore;
}

function orderRequestInFlight() {
  return finite(window.__zarnQuendOrderRequestsInFlight) > 0;
}
