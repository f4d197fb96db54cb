// Selector picker, placed into a platform page as one arrow function called
// with the role to calibrate. It shows a banner, outlines the element under
// the pointer and, on the user's click, stores a CSS selector for the clicked
// element in `__zarnSelectorPick` for the next page snapshot. Only the user's
// own (trusted) events count: a click made by a script passes through as if
// the picker were not there. Escape ends it without a pick. The program runs
// it in a script world of its own, where the page's scripts can neither see
// nor change its globals and listeners.
(role) => {
  const name = String(role == null ? "" : role).trim();
  if (!name) return { ok: false, reason: "缺少校准字段" };
  const LABELS = { result: "开奖结果", messages: "消息记录", input: "下注输入框", send: "发送按钮" };
  const BANNER_ID = "__zarn_selector_picker__";
  const STOP_KEY = "__zarnSelectorPickerStop";
  const doc = document;
  const win = window;

  // One picker at a time: the earlier one goes with its listeners.
  if (typeof win[STOP_KEY] === "function") win[STOP_KEY]();
  const earlier = doc.getElementById(BANNER_ID);
  if (earlier) earlier.remove();

  const banner = doc.createElement("div");
  banner.id = BANNER_ID;
  banner.textContent = `页面校准：请点击${LABELS[name] || name}；按 Esc 取消`;
  Object.assign(banner.style, {
    position: "fixed",
    zIndex: "2147483647",
    top: "12px",
    left: "50%",
    transform: "translateX(-50%)",
    padding: "9px 14px",
    borderRadius: "6px",
    background: "#18201f",
    color: "#fff",
    font: "14px sans-serif",
    boxShadow: "0 6px 24px rgba(0,0,0,.3)",
    cursor: "pointer",
  });
  doc.documentElement.appendChild(banner);

  const escape = (text) => CSS.escape(String(text));
  const selectorOf = (element) => {
    if (element.id) return `#${escape(element.id)}`;
    const tag = element.tagName.toLowerCase();
    const fieldName = element.getAttribute("name");
    if (fieldName) return `${tag}[name="${escape(fieldName)}"]`;
    const testId = element.getAttribute("data-testid");
    if (testId) return `[data-testid="${escape(testId)}"]`;
    const steps = [];
    for (let node = element; node && node.nodeType === 1 && steps.length < 5; node = node.parentElement) {
      if (node.id) {
        steps.unshift(`#${escape(node.id)}`);
        break;
      }
      let step = node.tagName.toLowerCase();
      for (const className of Array.from(node.classList).slice(0, 2)) step += `.${escape(className)}`;
      const parent = node.parentElement;
      if (parent) {
        const sameTag = Array.from(parent.children).filter((child) => child.tagName === node.tagName);
        if (sameTag.length > 1) step += `:nth-of-type(${sameTag.indexOf(node) + 1})`;
      }
      steps.unshift(step);
    }
    return steps.join(" > ");
  };

  let highlighted = null;
  const onOver = (event) => {
    if (!event.isTrusted) return;
    const target = event.target;
    if (highlighted && highlighted !== target) highlighted.style.outline = highlighted.__zarnOldOutline || "";
    if (!(target instanceof Element) || target === banner) return;
    if (target.__zarnOldOutline === undefined) target.__zarnOldOutline = target.style.outline || "";
    target.style.outline = "2px solid #eab308";
    highlighted = target;
  };
  const onClick = (event) => {
    if (!event.isTrusted) return;
    const target = event.target;
    if (!(target instanceof Element) || banner.contains(target)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    win.__zarnSelectorPick = { role: name, selector: selectorOf(target), pickedAt: new Date().toISOString() };
    stop();
  };
  const onKey = (event) => {
    if (event.isTrusted && event.key === "Escape") stop();
  };
  function stop() {
    doc.removeEventListener("pointerover", onOver, true);
    doc.removeEventListener("click", onClick, true);
    doc.removeEventListener("keydown", onKey, true);
    banner.remove();
    if (win[STOP_KEY] === stop) delete win[STOP_KEY];
  }
  doc.addEventListener("pointerover", onOver, true);
  doc.addEventListener("click", onClick, true);
  doc.addEventListener("keydown", onKey, true);
  Object.defineProperty(win, STOP_KEY, { value: stop, configurable: true, writable: true, enumerable: false });
  return { ok: true, role: name };
}
