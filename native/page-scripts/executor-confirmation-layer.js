// ==== 5. Confirmation layer =================================================
// A section of the page executor (executor.js), composed after executor-order-capture.js.

// After the submit click the platform asks for confirmation in a layer of its
// own. Only a layer that this submission opened is confirmed, through the
// control whose text says so; a notice that was open before, a cancel or
// close control and whatever button happens to come first are left alone.
const LAYERS = ".layui-layer, [role='dialog'], .modal, .dialog, [class*='modal'], [class*='dialog']";
const LAYER_CONTROLS = "button, [role='button'], a, input[type='button'], input[type='submit']";
const LAYER_CLOSE = ".layui-layer-close, .close, [aria-label*='关闭']";
const CONFIRM_TEXTS = ["确认", "确定", "继续", "提交", "下注", "投注"];
const LAYER_DISMISS_TEXTS = ["取消", "关闭", "×", "✕", "X", "x"];
const CONFIRM_LIMIT_MS = 12000;
const CONFIRM_FLOOR_MS = 1800;
const CONFIRM_POLL_MS = 60;

function openLayers() {
  return Array.from(document.querySelectorAll(LAYERS)).filter(visible);
}

// What a submission records right before its click: the capture's number,
// the order requests started so far and the layers already open.
function beforeSubmitClick() {
  return {
    orderSeq: finite(window.__zarnQuendOrderSeq),
    ordersStarted: finite(window.__zarnQuendOrderRequestsStarted),
    layers: openLayers(),
  };
}

function confirmControl(layer) {
  return (
    Array.from(layer.querySelectorAll(LAYER_CONTROLS)).find(
      (control) => visible(control) && !control.matches(LAYER_CLOSE) && CONFIRM_TEXTS.includes(controlText(control)),
    ) || null
  );
}

// Clicks the confirm control of a layer opened since `layersBefore` were
// recorded; false when there is none.
function clickConfirm(layersBefore = []) {
  const before = Array.from(layersBefore);
  for (const layer of openLayers()) {
    if (before.some((old) => old === layer || old.contains(layer))) continue;
    const control = confirmControl(layer);
    if (control) {
      control.click();
      return true;
    }
  }
  return false;
}

// A layer's cancel or close control, or null.
function dismissControl(layer) {
  return (
    Array.from(layer.querySelectorAll(`${LAYER_CONTROLS}, ${LAYER_CLOSE}`)).find(
      (control) => visible(control) && (control.matches(LAYER_CLOSE) || LAYER_DISMISS_TEXTS.includes(controlText(control))),
    ) || null
  );
}

function layerControls(layer) {
  return Array.from(layer.querySelectorAll(LAYER_CONTROLS)).filter(visible);
}

// How long the confirmation may take: the response time, kept between 1.8 and 12 s.
function confirmLimitMs(timeoutMilliseconds) {
  return Math.min(CONFIRM_LIMIT_MS, Math.max(CONFIRM_FLOOR_MS, finite(timeoutMilliseconds) || CONFIRM_LIMIT_MS));
}

// "confirmed" once the submission's own layer was confirmed; "responded" when
// the platform answered an order request. Once the page sent one without
// asking, a layer that opens after it asks something else (send it again
// after a failed request?) and is never confirmed: without an answer within
// the limit that is "sent". The empty text when nothing came within it.
async function ensureSubmitConfirmed(start, timeoutMilliseconds = CONFIRM_LIMIT_MS) {
  const { orderSeq = 0, ordersStarted = 0, layers = [] } = start || {};
  const deadline = Date.now() + confirmLimitMs(timeoutMilliseconds);
  for (;;) {
    if (orderAnsweredSince(orderSeq)) return "responded";
    const sent = orderSentSince(ordersStarted);
    if (!sent && clickConfirm(layers)) return "confirmed";
    if (Date.now() >= deadline) return sent ? "sent" : "";
    await wait(CONFIRM_POLL_MS);
  }
}
