// The product page's usage-consent gate. Nothing of the site shows until the
// visitor accepts the notice; the acceptance is remembered in local storage.
const CONSENT_KEY = "zarn.website.usage-consent.v1";
const ACCEPTED = "accepted";

const gate = document.getElementById("consent-gate");
const content = document.getElementById("site-content");

// Storage that throws (private browsing, blocked storage) counts as no consent.
function consentStored() {
  try {
    return globalThis.localStorage.getItem(CONSENT_KEY) === ACCEPTED;
  } catch {
    return false;
  }
}

function showSite(visible) {
  gate.hidden = visible;
  content.hidden = !visible;
}

function accept() {
  try {
    globalThis.localStorage.setItem(CONSENT_KEY, ACCEPTED);
  } catch {
    // not remembered, but the visitor still gets in for this visit
  }
  showSite(true);
}

function exitNotice() {
  const block = document.createElement("div");
  block.className = "declined";
  const mark = document.createElement("span");
  mark.className = "brand-mark";
  mark.setAttribute("aria-hidden", "true");
  mark.textContent = "ZA";
  const heading = document.createElement("h1");
  heading.textContent = "已退出";
  const line = document.createElement("p");
  line.textContent = "你未同意使用须知，官网内容不会继续显示。";
  block.append(mark, heading, line);
  return block;
}

function decline() {
  document.body.replaceChildren(exitNotice());
  try {
    window.close();
  } catch {
    // the browser may refuse; the exit notice stays
  }
}

document.getElementById("consent-accept").addEventListener("click", accept);
document.getElementById("consent-decline").addEventListener("click", decline);
document.getElementById("reopen-consent")?.addEventListener("click", () => showSite(false));
if (consentStored()) showSite(true);
