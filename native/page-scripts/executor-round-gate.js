// ==== 3. Round gate =========================================================
// A section of the page executor (executor.js), composed after executor-routes.js.

// The round to bet is read where the snapshot script reads it. A previous
// round's element never stands in, and a page with number tables has no draw
// line to read: its tables would read as one.
const LEGACY_ISSUE = "#lttnum";
const SHELL_ISSUE = "#WS_topbar_period_no, #WS_side_periodno, #index_num, #period";
const LEGACY_COUNTDOWN = "#countDown, #WS_topbar_countdown, #WS_period, #WS_countdown";
const NUMBER_TABLE_MARKS = "#WS-list, #WS-subnav, input[data-type], .ws-sel-row[data-type]";
// The optional colon carries its own blanks: two blank runs around it would
// take quadratic time on a long run of blanks.
const LABELLED_ISSUE = /期号\s*(?::\s*)?(\d{1,8})(?!\d)/;
const DRAW_LINE = /(?:^|\s)(\d{1,8})\s+(?:\d{1,2}:\d{2}(?::\d{2})?\s+)?\d\s+\d\s+\d(?!\d)/;
const OPEN_WORD = /(?:^|\s)(?:开盘|可下注)(?:\s|$)/;
const PHASE_LABELS = { open: "开盘", closed: "封盘" };
const ISSUE_UNREAD = "正在读取游戏期次，稍后自动重试";
const ROUND_NOT_OPEN = "当前期已封盘或无法确认开盘状态";
const PAGE_DATA_TIMEOUT_MS = 8000;
const ISSUE_WAIT_MS = 15000;
const GATE_POLL_MS = 150;
const SUBMIT_WINDOW_WAIT_MS = 60000;
const SUBMIT_WINDOW_POLL_MS = 120;

function phaseLabel(phase) {
  return PHASE_LABELS[phase] || "无法确认";
}

function domIssue(legacy, text) {
  if (legacy) return firstIssue(selectorListText(LEGACY_ISSUE));
  const shown = firstIssue(selectorListText(SHELL_ISSUE));
  if (shown) return shown;
  const labelled = LABELLED_ISSUE.exec(text);
  if (labelled) return labelled[1];
  if (document.querySelector(NUMBER_TABLE_MARKS)) return "";
  const line = DRAW_LINE.exec(text);
  return line ? line[1] : "";
}

function countdownCandidates(legacy) {
  if (legacy) return [selectorListText(LEGACY_COUNTDOWN)];
  // The top bar shows the time left before betting closes.
  const topBar = selectorListText("#WS_topbar_countdown");
  return [topBar ? `距离封盘: ${topBar}` : "", selectorListText("#WS_period"), selectorListText("#WS_countdown")].filter(Boolean);
}

// The round as the page's elements show it, or null without an issue.
function statusFromDom() {
  const text = pageText();
  const legacy = isLegacyPage4();
  const issue = domIssue(legacy, text);
  if (!issue) return null;
  const reading = readCountdown(countdownCandidates(legacy), text);
  const closed = countdownClosed(reading) && !/距离?封盘/.test(reading.text);
  const open = countdownOpen(reading, text) || (reading.seconds > 0 && OPEN_WORD.test(reading.text));
  const phase = open && !closed ? "open" : closed ? "closed" : "unknown";
  return { issue, phase, label: phaseLabel(phase), countdown: reading.countdown, seconds: reading.seconds };
}

function dataPhase(round) {
  const status = String(round.period_status);
  return status === "0" ? "open" : status === "1" ? "closed" : "drawing";
}

function previousDraw(previous) {
  const digits = (textValue(previous.number_overt).match(/\d/g) || []).map(Number);
  if (digits.length !== 3 || previous.period_no == null) return null;
  return {
    issue: String(previous.period_no),
    digits,
    sum: digits[0] + digits[1] + digits[2],
    time: textValue(previous.overt_at),
  };
}

function pageBalance(user) {
  const shown = optionalFinite(elementText("#WS_side_balance, #curr"));
  if (shown !== null || !user) return shown;
  const key = ["balance", "available", "CM_surplus", "CM"].find((name) => user[name] != null);
  return key ? optionalFinite(user[key]) : null;
}

// One reading from the draw data and the page's elements. Issue and phase
// come from one round: when the two name different issues the reading has no
// issue (the page is between rounds), only both issues.
function periodFromPageData(answer, dom) {
  const data = apiData(answer);
  const round = isObject(data.n_period) ? data.n_period : {};
  const previous = isObject(data.p_period) ? data.p_period : {};
  const dataIssue = round.period_no == null ? "" : firstIssue(String(round.period_no));
  const shownIssue = dom ? dom.issue : "";
  const user = isObject(data.user) ? data.user : null;
  const period = {
    issue: dataIssue || shownIssue,
    phase: "unknown",
    label: "",
    countdown: dom ? dom.countdown : "",
    seconds: dom ? dom.seconds : null,
    draw: previousDraw(previous),
    user,
    balance: pageBalance(user),
    raw: answer,
  };
  if (dataIssue && shownIssue && dataIssue !== shownIssue) {
    Object.assign(period, { issue: "", pageIssue: shownIssue, dataIssue });
  } else if (dom && dom.phase !== "unknown") {
    period.phase = dom.phase;
  } else if (dataIssue) {
    period.phase = dataPhase(round);
  }
  period.label = phaseLabel(period.phase);
  return period;
}

// The round now: the draw data on the shell (with the page's token and
// cookies), the panel's own elements on legacy panels. Never rejects; a
// failed request leaves the elements' reading with its error.
async function fetchPeriod() {
  if (isLegacyPage4()) {
    const dom = statusFromDom();
    return dom ? { ...dom, source: "dom" } : { source: "dom" };
  }
  let timer = null;
  try {
    const controller = new AbortController();
    const limit = Math.max(1, withinClickTime(PAGE_DATA_TIMEOUT_MS));
    timer = setTimeout(() => controller.abort(new Error("期次接口请求超时")), limit);
    const ends = Date.now() + limit;
    const response = await withinTime(requestPageData({ signal: controller.signal }), limit, "期次接口请求超时");
    const answer = JSON.parse(await withinTime(response.text(), ends - Date.now(), "期次接口请求超时"));
    return periodFromPageData(answer, statusFromDom());
  } catch (error) {
    return { ...(statusFromDom() || {}), error: errorText(error, "期次接口请求失败") };
  } finally {
    clearTimeout(timer);
  }
}

function isDigits(text) {
  return /^\d+$/.test(text);
}

function periodGate(period, targetIssue, requireOpen) {
  if (period && period.pageIssue && period.dataIssue) {
    return {
      ok: false,
      transient: true,
      scope: "transient",
      period,
      reason: `页面期号 ${period.pageIssue} 与期次接口期号 ${period.dataIssue} 不一致，${ISSUE_UNREAD}`,
    };
  }
  if (!period || !period.issue) {
    return { ok: false, transient: true, scope: "transient", ...(period ? { period } : {}), reason: ISSUE_UNREAD };
  }
  const target = textValue(targetIssue).trim();
  if (target && target !== period.issue) {
    if (isDigits(target) && isDigits(period.issue) && BigInt(period.issue) + 1n === BigInt(target)) {
      return {
        ok: false,
        transient: true,
        waitingForNextIssue: true,
        scope: "round",
        period,
        reason: `等待 ${target} 期开盘（页面当前为 ${period.issue} 期）`,
      };
    }
    return {
      ok: false,
      transient: false,
      waitingForNextIssue: false,
      scope: "round",
      period,
      reason: `页面当前为 ${period.issue} 期，计划目标为 ${target} 期`,
    };
  }
  if (requireOpen && (period.phase !== "open" || (period.seconds != null && !(period.seconds > 0)))) {
    return { ok: false, transient: false, scope: "round", period, reason: ROUND_NOT_OPEN };
  }
  return { ok: true, period };
}

// The gate with a bounded wait while nothing is read yet or the page still
// shows the round before the target.
async function verifyOpen(targetIssue, requireOpen = true) {
  let gate = periodGate(await fetchPeriod(), targetIssue, requireOpen);
  if (gate.ok || !gate.transient) return gate;
  const deadline = Date.now() + withinClickTime(ISSUE_WAIT_MS);
  while (Date.now() < deadline) {
    await wait(GATE_POLL_MS);
    gate = periodGate(await fetchPeriod(), targetIssue, requireOpen);
    if (gate.ok || !gate.transient) return gate;
  }
  const period = gate.period || {};
  return {
    ...gate,
    diagnostics: {
      targetIssue: textValue(targetIssue),
      lastPeriod: period.issue || period.pageIssue || "",
      apiError: period.error || "",
    },
  };
}

// Recipe plans are submitted only in the last seconds of the round: waits
// until the countdown is at most the plan's submit delay.
async function waitForRecipeSubmitWindow(targetIssue, submitSeconds) {
  const delay = Math.max(0, Math.trunc(finite(submitSeconds)));
  if (delay === 0) return { ok: true, period: null };
  const deadline = Date.now() + withinClickTime(SUBMIT_WINDOW_WAIT_MS);
  for (;;) {
    const period = await fetchPeriod();
    const gate = periodGate(period, targetIssue, true);
    if (!gate.ok) return gate;
    if (period.seconds != null && period.seconds <= delay) return { ok: true, period };
    if (Date.now() >= deadline) break;
    await wait(SUBMIT_WINDOW_POLL_MS);
  }
  return {
    ok: false,
    transient: false,
    scope: "round",
    reason: `等待 ${targetIssue} 期提交窗口超时`,
    diagnostics: { targetIssue: textValue(targetIssue), submitSeconds: delay },
  };
}
