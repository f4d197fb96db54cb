// Page-reading rules shared by the page scripts that read a betting page's
// round: the snapshot script and the page executor. Not a script of its own:
// composition (native/tools/compose-page-script.js) puts this text in place of
// the line "// @include page-reading.js" inside each script's own function, so
// nothing here becomes a page global. Declarations only; nothing runs here.

// Hosts of the legacy panel family (pages 2, 4 and 5; page 4 has two).
const LEGACY_PANEL_HOSTS = ["zarn-two.example", "zarn-four.example", "zarn-five.example", "zarn-four-panel.example"];
const MAX_ISSUE_DIGITS = 8;
const PAGE_DATA_PATH = "/Games/LData?game_id=2";
const COUNTDOWN_LABEL = /(?:距离|距)\s*(?:封盘|开奖|停盘)|投注倒计时|下注倒计时/;
const BODY_COUNTDOWN = /(?:距离|距)\s*(?:封盘|开奖|停盘)[\s\S]{0,100}/;
const COUNTDOWN_VALUE = /(?<!\d)(?:(\d+)\s*分\s*)?(\d+)\s*秒|(?<!\d)(\d{1,3})\s*:\s*(\d{1,2})(?!\d)/;
const OPEN_COUNTDOWN_WORDS = ["距离封盘", "距封盘", "距离停盘", "距停盘", "投注倒计时", "下注倒计时"];
const CLOSED_COUNTDOWN_WORDS = ["距离开奖", "距开奖", "开奖中", "封盘中", "已封盘"];
// A clock starts where a run of digits starts: tried from inside the run, it
// would take quadratic time on a long run of digits.
const OPEN_AFTER_CLOCK = /(?<!\d)\d+\s*:\s*\d+\s*(?:开盘|可下注)/;

// Full-width digits as ASCII digits, the full-width colon as ":".
function normalizeText(value) {
  return String(value == null ? "" : value)
    .replace(/[０-９]/g, (digit) => String(digit.charCodeAt(0) - 0xff10))
    .replace(/：/g, ":");
}

// The text of a selector list: for each comma-separated selector in turn, the
// first matching element's text content (else its rendered text), trimmed;
// the first non-empty one wins.
function selectorListText(selectors) {
  for (const selector of selectors.split(",")) {
    const element = document.querySelector(selector.trim());
    if (!element) continue;
    const text = String(element.textContent || element.innerText || "").trim();
    if (text) return text;
  }
  return "";
}

// The first run of digits is an issue only when it fits the game's issue
// length; a longer run is refused rather than cut.
function firstIssue(text) {
  const match = /\d+/.exec(normalizeText(text));
  return match && match[0].length <= MAX_ISSUE_DIGITS ? match[0] : "";
}

function isLegacyPanelHost(hostName) {
  const host = String(hostName || "").toLowerCase();
  return LEGACY_PANEL_HOSTS.some((known) => host === known || host.endsWith(`.${known}`));
}

// The play route in the address fragment ("#/play/set-t"); an empty fragment
// is the one-digit route, any other fragment none.
function routeFromHash() {
  const hash = String(location.hash || "");
  const match = /#\/?play\/([^/?#]+)/i.exec(hash);
  return match ? match[1] : hash === "" || hash === "#" ? "set-o" : "";
}

function pageToken() {
  try {
    return window.sessionStorage.getItem("token") || window.localStorage.getItem("token") || "";
  } catch (storageError) {
    return "";
  }
}

// The page's own draw-data request with its cookies and token. It goes around
// the executor's capture of the page's answers when that is installed, so
// these reads never show up among the page's order answers.
function requestPageData(init = {}) {
  const token = pageToken();
  const request = window.__zarnQuendOriginalFetch || window.fetch;
  return request.call(window, `${location.origin}${PAGE_DATA_PATH}`, {
    cache: "no-store",
    credentials: "include",
    headers: token ? { token } : {},
    ...init,
  });
}

// The countdown among the candidate texts: the first that carries a countdown
// label and a digit, else the labelled countdown in the body text, else the
// first candidate. Digits the page renders in separate elements join up.
function readCountdown(candidates, bodyText) {
  const labelled = candidates.find((text) => COUNTDOWN_LABEL.test(text) && /\d/.test(text));
  const inBody = labelled === undefined ? BODY_COUNTDOWN.exec(bodyText) : null;
  const source = labelled !== undefined ? labelled : inBody ? inBody[0] : candidates[0] || "";
  const text = normalizeText(source)
    .replace(/\s+/g, " ")
    .replace(/(\d) (?=\d)/g, "$1");
  const clock = COUNTDOWN_VALUE.exec(text);
  const seconds = clock
    ? clock[2] !== undefined
      ? Number(clock[1] || 0) * 60 + Number(clock[2])
      : Number(clock[3]) * 60 + Number(clock[4])
    : null;
  const countdown =
    seconds === null
      ? ""
      : `${String(Math.floor(seconds / 60)).padStart(2, "0")}:${String(seconds % 60).padStart(2, "0")}`;
  return { text, seconds, countdown };
}

// Time left before betting closes, or a clock followed by 开盘/可下注.
function countdownOpen(reading, bodyText) {
  const openWords =
    OPEN_COUNTDOWN_WORDS.some((word) => reading.text.includes(word)) || OPEN_AFTER_CLOCK.test(normalizeText(bodyText));
  return openWords && reading.seconds !== null && reading.seconds > 0;
}

// A countdown to the draw, or a closed mark: betting has closed.
function countdownClosed(reading) {
  return CLOSED_COUNTDOWN_WORDS.some((word) => reading.text.includes(word));
}
