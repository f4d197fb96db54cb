(() => {
  // Reads a betting platform's member page and returns one JSON text: the page
  // snapshot. Evaluated as a single expression in the page's top document on
  // every finished load and then every 2 seconds. It never types, clicks or
  // submits; anything asynchronous (the page's own draw-data request) only
  // fills a cache that the next run reads.
  // @include page-reading.js
  const MAX_BODY_CHARS = 120000;
  const MAX_CANDIDATES = 12;
  const PAGE_DATA_MIN_AGE_MS = 1500;
  // A request unanswered this long is given up; an answer older than the
  // oldest age is not read at all, so the page's own elements win.
  const PAGE_DATA_TIMEOUT_MS = 5000;
  const PAGE_DATA_MAX_AGE_MS = 8000;
  const PANEL_REFRESH_GAP_MS = 2500;
  const BLANK_SHELL_GRACE_MS = 15000;
  const OBSERVED_ATTRIBUTES = ["class", "id", "style", "value", "data-type", "disabled", "aria-label"];
  const FIELD_GROUPS = [
    ["latestDraw", "#WS_topbar_period_no, #WS_side_periodno, #index_num, #lttnum, #prelttnum, #period, #WS_side_prev_periodno, #WS_side_prev_balls"],
    ["roundStatus", "#WS_topbar_countdown, #WS_period, #WS_countdown, #countDown"],
    ["account", "#WS_side_balance, #curr, #WS_side_account, #account"],
    ["controls", "input[data-type], .ws-sel-row, .ws-submit, #betBtn, #showData td[name], #etby td[name], button, [role=button]"],
  ];
  const LEGACY_AMOUNT = '#tool_ys_input, input[name="lotMoy"], input[name="lotM"], input[name="lotMey"]';
  const SHELL_AMOUNT = '#WS-input-amount, [name="CM"]';
  const COMMAND_INPUT_KINDS = "textarea, [contenteditable='true'], input[type='text'], input:not([type])";
  const SEND_LIKE = ".ws-submit, button, a, [role=button], input[type='button'], input[type='submit']";
  const SEND_WORDS = /发送\s*(?:[(（[【]\s*)?ent|提交|投注|下注/i;
  const LOGIN_WORDS = /登录|登入|sign\s*in/i;
  const EXPIRED_WORDS = /登录失效|会话已过期|重新登录|session\s+expired|sign\s+in\s+again/i;
  const SIGNED_IN_WORDS = /退出登录|安全退出|注销|账户余额|余额|可用|会员信息|历史流|本流/;
  const RESULT_LINE = /^[^\S\n]*\d{1,8}[^\S\n]+(?:\d{1,2}:\d{2}(?::\d{2})?[^\S\n]+)?\d[^\S\n]+\d[^\S\n]+\d(?!\d)/m;
  const LABELLED_RESULT = /期号:?\s*\d{1,8}(?!\d)[\s\S]{0,240}?号码:?\s*\d\s*,\s*\d\s*,\s*\d(?!\d)/;
  const PANEL_DIGITS = /(?<!\d)(\d)\s*[,，|]\s*(\d)\s*[,，|]\s*(\d)(?!\d)/;

  let url = "";
  let title = "";
  try {
    url = String(location.href);
    title = String(document.title || "");
    const win = window;
    const doc = document;
    const now = Date.now();
    const nowIso = new Date(now).toISOString();
    const body = doc.body;

    const isRecord = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
    const query = (selector) => doc.querySelector(selector);
    const optionalNumber = (value) => {
      const text = String(value == null ? "" : value).replace(/,/g, "").trim();
      if (text === "") return null;
      const number = Number(text);
      return Number.isFinite(number) ? number : null;
    };
    const isVisible = (element) => {
      const style = win.getComputedStyle(element);
      if (style.display === "none" || style.visibility === "hidden") return false;
      const box = element.getBoundingClientRect();
      return box.width > 2 && box.height > 2;
    };
    const controlText = (element) => String(element.innerText || element.value || element.textContent || "").trim();
    const selectorHint = (element) => {
      if (!element) return "";
      if (element.id) return `#${element.id}`;
      const name = element.getAttribute("name");
      return name ? `[name="${name}"]` : element.tagName.toLowerCase();
    };
    const describeControl = (element) => ({
      selector: selectorHint(element),
      tag: element.tagName.toLowerCase(),
      name: element.getAttribute("name") || "",
      placeholder: element.getAttribute("placeholder") || "",
      ariaLabel: element.getAttribute("aria-label") || "",
      title: element.getAttribute("title") || "",
      text: controlText(element).slice(0, 80),
    });
    const firstPresent = (record, keys) => {
      for (const key of keys) {
        const value = record[key];
        if (value !== undefined && value !== null && value !== "") return value;
      }
      return null;
    };

    // 1. Body text.
    const rawBodyText = body ? String(body.innerText || "").slice(0, MAX_BODY_CHARS) : "";

    // 2. Mutation observation.
    const fieldOf = (node) => {
      const element = node && node.nodeType === 1 ? node : node && node.parentElement;
      if (!element) return "body";
      for (const [field, selectors] of FIELD_GROUPS) {
        if (element.closest(selectors)) return field;
      }
      return "body";
    };
    const existing = win.__zarnMutationState;
    const mutationState =
      isRecord(existing) && existing.fields instanceof Set
        ? existing
        : { generation: 0, dirty: true, fields: new Set(), observer: null, root: null };
    if (body && (!mutationState.observer || mutationState.root !== body)) {
      if (mutationState.observer) mutationState.observer.disconnect();
      const observer = new MutationObserver((records) => {
        mutationState.dirty = true;
        mutationState.generation += Math.max(1, records.length);
        for (const record of records.slice(0, 40)) {
          mutationState.fields.add(fieldOf(record.target));
          for (const added of Array.from(record.addedNodes || []).slice(0, 6)) {
            mutationState.fields.add(fieldOf(added));
          }
        }
      });
      observer.observe(body, {
        subtree: true,
        childList: true,
        characterData: true,
        attributes: true,
        attributeFilter: OBSERVED_ATTRIBUTES,
      });
      mutationState.observer = observer;
      mutationState.root = body;
      win.__zarnMutationState = mutationState;
    }
    const observation = {
      source: "mutation-observer",
      generation: mutationState.generation,
      dirty: mutationState.dirty,
      changedFields: Array.from(mutationState.fields),
    };
    mutationState.fields.clear();
    mutationState.dirty = false;

    // 4. Which page family.
    const legacyPage4 = isLegacyPanelHost(location.hostname) || Boolean(query("#betBtn, #tool_ys_input, #countDown"));

    // 5. Controls.
    const amountField = query(legacyPage4 ? LEGACY_AMOUNT : SHELL_AMOUNT);
    const inputKinds = Array.from(doc.querySelectorAll(COMMAND_INPUT_KINDS));
    const commandInputs = inputKinds
      .filter((element) => element !== amountField && isVisible(element))
      .slice(0, MAX_CANDIDATES);
    const sendLike = Array.from(doc.querySelectorAll(SEND_LIKE)).filter(isVisible);
    const hasUpload = Boolean(query(".ws-upload, input[type='file']"));
    const hasInput = Boolean(amountField) || inputKinds.some(isVisible);
    const hasSend = sendLike.some((element) => SEND_WORDS.test(controlText(element)));

    // 6. Route.
    const hash = String(location.hash || "");
    const route = routeFromHash();

    // 7. Countdown.
    const topBarCountdown = legacyPage4 ? "" : selectorListText("#WS_topbar_countdown");
    const countdownText = legacyPage4
      ? selectorListText("#countDown, #WS_topbar_countdown, #WS_period, #WS_countdown")
      : topBarCountdown
        ? `距离封盘: ${topBarCountdown}`
        : selectorListText("#WS_period, #WS_countdown");
    const clockReading = readCountdown([countdownText], rawBodyText);
    const { seconds, countdown } = clockReading;
    const openByCountdown = countdownOpen(clockReading, rawBodyText);
    const closedByCountdown = !openByCountdown && countdownClosed(clockReading);

    // 8. Page data: start the next request, read what an earlier one cached.
    // A request in flight past its time is aborted and reported; whatever it
    // answers later is dropped (each request is known by its own token).
    // Times ahead of the clock (it was set back since) count as long ago.
    const elapsedSince = (time) => {
      const elapsed = now - time;
      return Number.isFinite(elapsed) && elapsed >= 0 ? elapsed : Infinity;
    };
    if (win.__zarnPageApiPending && elapsedSince(Number(win.__zarnPageApiStartedAt) || 0) > PAGE_DATA_TIMEOUT_MS) {
      const stuck = win.__zarnPageApiRequest;
      win.__zarnPageApiRequest = null;
      win.__zarnPageApiPending = false;
      win.__zarnPageApiError = `页面数据请求超时（${PAGE_DATA_TIMEOUT_MS / 1000} 秒未响应）`;
      try {
        if (stuck && typeof stuck.abort === "function") stuck.abort();
      } catch (abortError) {
        // The request is dropped all the same.
      }
    }
    const hasAnswer = win.__zarnPageApi !== undefined;
    const answerAge = elapsedSince(Date.parse(win.__zarnPageApiCapturedAt));
    const answerStale = !hasAnswer || answerAge > PAGE_DATA_MIN_AGE_MS;
    const answerUsable = hasAnswer && answerAge <= PAGE_DATA_MAX_AGE_MS;
    const dataPage = Boolean(route) || Boolean(query("#index_num, #WS_period, #WS-subnav"));
    if (answerStale && !win.__zarnPageApiPending && /^https?:$/.test(location.protocol) && dataPage) {
      const request = typeof AbortController === "function" ? new AbortController() : {};
      const current = () => win.__zarnPageApiRequest === request;
      win.__zarnPageApiPending = true;
      win.__zarnPageApiRequest = request;
      win.__zarnPageApiStartedAt = now;
      try {
        // Any JSON answer is cached, an error status included: a signed-out
        // answer carries no user and must replace the last signed-in one.
        requestPageData({ signal: request.signal })
          .then((response) =>
            response.json().catch((jsonError) => {
              throw response.ok ? jsonError : new Error(`LData HTTP ${response.status}`);
            }),
          )
          .then((answer) => {
            if (!current()) return;
            win.__zarnPageApi = answer;
            win.__zarnPageApiCapturedAt = new Date().toISOString();
            win.__zarnPageApiError = "";
          })
          .catch((error) => {
            if (current()) win.__zarnPageApiError = String((error && error.message) || error);
          })
          .finally(() => {
            if (!current()) return;
            win.__zarnPageApiPending = false;
            win.__zarnPageApiRequest = null;
          });
      } catch (error) {
        win.__zarnPageApiPending = false;
        win.__zarnPageApiRequest = null;
        win.__zarnPageApiError = String((error && error.message) || error);
      }
    }
    const answer = answerUsable ? win.__zarnPageApi : undefined;
    const pageData = [answer && answer.data && answer.data.data, answer && answer.data, answer].find(isRecord) || {};
    const currentRound = isRecord(pageData.n_period) ? pageData.n_period : null;
    const previousRound = isRecord(pageData.p_period) ? pageData.p_period : {};
    const user = isRecord(pageData.user) ? pageData.user : null;
    const textOfValue = (value) => (value === undefined || value === null ? "" : String(value));

    // 9. Issues and draw.
    const roundIssue = firstIssue(
      legacyPage4
        ? selectorListText("#lttnum") || textOfValue(currentRound && currentRound.period_no)
        : textOfValue(currentRound && currentRound.period_no) ||
            selectorListText("#WS_topbar_period_no, #WS_side_periodno, #index_num, #prelttnum, #period"),
    );
    const previousIssue = firstIssue(
      legacyPage4
        ? selectorListText("#prelttnum") || textOfValue(previousRound.period_no)
        : textOfValue(previousRound.period_no) || selectorListText("#WS_side_prev_periodno"),
    );
    let digits = null;
    if (legacyPage4) {
      const panelMatch = PANEL_DIGITS.exec(normalizeText(selectorListText("#period") || textOfValue(previousRound.number_overt)));
      digits = panelMatch ? [Number(panelMatch[1]), Number(panelMatch[2]), Number(panelMatch[3])] : null;
    } else {
      const digitSource = normalizeText(textOfValue(previousRound.number_overt) || selectorListText("#WS_side_prev_balls, #period"));
      const found = digitSource.match(/\d/g) || [];
      digits = found.length === 3 ? found.map(Number) : null;
    }
    const latestDraw =
      digits && previousIssue
        ? {
            issue: previousIssue,
            time: textOfValue(previousRound.overt_at),
            digits,
            sum: digits[0] + digits[1] + digits[2],
            raw: `${previousIssue} ${digits.join(" ")}`,
          }
        : null;

    // 10. Ask a lagging legacy result panel to refresh itself.
    if (legacyPage4 && roundIssue) {
      const behind = !previousIssue || Number(previousIssue) < Number(roundIssue) - 1;
      const lastRefresh = Number(win.__zarnPageFourRefreshAt) || 0;
      const refresh = win.layui && win.layui.main && win.layui.main.refresh;
      if (behind && now - lastRefresh >= PANEL_REFRESH_GAP_MS && typeof refresh === "function") {
        win.__zarnPageFourRefreshAt = now;
        try {
          refresh.call(win.layui.main);
        } catch (refreshError) {
          // A later run retries while the panel stays behind.
        }
      }
    }

    // 11. Phase and round status.
    const periodStatus = currentRound ? currentRound.period_status : undefined;
    const phase = openByCountdown
      ? "open"
      : closedByCountdown
        ? "closed"
        : periodStatus === 0 || periodStatus === "0"
          ? "open"
          : periodStatus === 1 || periodStatus === "1"
            ? "closed"
            : "drawing";
    const roundStatus = roundIssue
      ? { issue: roundIssue, countdown, seconds, phase, label: { open: "开盘", closed: "封盘", drawing: "开奖中" }[phase] }
      : null;

    // 12. Account: only display figures leave the page, never the user object.
    const pageBalance = optionalNumber(normalizeText(selectorListText("#WS_side_balance, #curr")));
    const accountName = selectorListText(legacyPage4 ? "#ac, #ac2, #account" : "#WS_side_account, #account");
    const userFigure = (keys) => (user ? optionalNumber(firstPresent(user, keys)) : null);
    const account =
      user || accountName || pageBalance !== null
        ? {
            issue: roundIssue,
            balance: pageBalance !== null ? pageBalance : userFigure(["balance", "available", "CM_surplus", "CM"]),
            historicalFlow: userFigure(["historicalFlow", "HM"]),
            historicalWin: userFigure(["historicalWin", "HW"]),
            currentFlow: userFigure(["currentFlow", "BM"]),
            currentWin: userFigure(["currentWin", "BW"]),
            account: user && firstPresent(user, ["account"]) !== null ? String(user.account) : accountName,
            capturedAt: nowIso,
          }
        : null;

    // 13. Login state.
    const passwordField = Array.from(doc.querySelectorAll("input[type='password']")).some(isVisible);
    const loginControl = Array.from(doc.querySelectorAll("button, input[type='submit'], [role=button]")).some(
      (element) => isVisible(element) && LOGIN_WORDS.test(String(element.innerText || element.value || "")),
    );
    const expired = EXPIRED_WORDS.test(rawBodyText);
    const lotteryNumberText = legacyPage4 ? selectorListText("#lttnum") : "";
    const page4Authenticated = legacyPage4 && Boolean(accountName) && (pageBalance !== null || Boolean(lotteryNumberText));
    const blankShellSeen =
      legacyPage4 && Boolean(query("#mainMenu, #childMenu")) && !accountName && pageBalance === null && !lotteryNumberText;
    const blankShellSince = Number(win.__zarnPageFourBlankShellAt) || 0;
    if (blankShellSeen) {
      if (!blankShellSince) win.__zarnPageFourBlankShellAt = now;
    } else {
      win.__zarnPageFourBlankShellAt = 0;
    }
    const blankShellExpired = blankShellSeen && blankShellSince > 0 && now - blankShellSince >= BLANK_SHELL_GRACE_MS;
    const signedInMarkers = legacyPage4 ? page4Authenticated : SIGNED_IN_WORDS.test(rawBodyText);
    const normalizedBody = normalizeText(rawBodyText).replace(/，/g, ",");
    const resultShown = RESULT_LINE.test(normalizedBody) || LABELLED_RESULT.test(normalizedBody);
    // A draw beside betting controls is evidence of a session only where the
    // page shows neither a login form nor the empty panel of an ended session:
    // a signed-out page may still show the draw.
    const drawEvidence =
      (resultShown || Boolean(latestDraw)) && hasInput && hasSend && !passwordField && !loginControl && !blankShellSeen;
    const loggedIn = Boolean(user) || signedInMarkers || drawEvidence;
    const loginState = expired
      ? "session-expired"
      : blankShellExpired || ((passwordField || loginControl) && !loggedIn)
        ? "login-required"
        : loggedIn
          ? "logged-in"
          : "unknown";

    // 14. Finish.
    const selectorPick = win.__zarnSelectorPick == null ? null : win.__zarnSelectorPick;
    if (selectorPick !== null) win.__zarnSelectorPick = null;
    const sendSelector = query("#betBtn") && legacyPage4 ? "#betBtn" : query(".ws-submit") ? ".ws-submit" : "";
    const detectedSelectors = {
      result: legacyPage4 ? "#lttnum, #prelttnum, #period" : "#WS_topbar_period_no, #WS_side_periodno, #index_num, #prelttnum",
      previousResult: legacyPage4 ? "#prelttnum, #period" : "#WS_side_prev_periodno, #WS_side_prev_balls, #period",
      countdown: legacyPage4
        ? "#countDown, #WS_topbar_countdown, #WS_period, #WS_countdown"
        : "#WS_topbar_countdown, #WS_period, #WS_countdown",
      input: amountField ? (legacyPage4 ? LEGACY_AMOUNT : SHELL_AMOUNT) : "",
      amountSelector: selectorHint(amountField),
      commandInputCandidates: commandInputs.map(describeControl),
      send: sendSelector,
      sendCandidates: sendLike.slice(0, MAX_CANDIDATES).map(describeControl),
    };
    const bodyText = latestDraw
      ? `${rawBodyText}\n期号：${latestDraw.issue}\n号码：${latestDraw.digits.join(",")}`.slice(0, MAX_BODY_CHARS)
      : rawBodyText;
    return JSON.stringify({
      url,
      title,
      bodyText,
      domReadable: Boolean(body),
      hasInput,
      hasUpload,
      hasSend,
      route,
      loginState,
      loggedIn,
      phase: doc.readyState === "complete" ? "finished" : "loading",
      pageKind: latestDraw || roundStatus || /#\/play\//i.test(hash) ? "legacy-result-page" : "unrecognized",
      dataSource: "remote-page",
      roundStatus,
      latestDraw,
      account,
      zarn: {
        apiCapturedAt: hasAnswer ? String(win.__zarnPageApiCapturedAt || nowIso) : null,
        apiError: String(win.__zarnPageApiError || ""),
        period: currentRound || {},
        route,
      },
      observation,
      detectedSelectors,
      selectorPick,
      capturedAt: nowIso,
    });
  } catch (error) {
    let message = "";
    try {
      message = String((error && error.message) || error);
    } catch (textError) {
      message = "页面快照脚本执行失败";
    }
    return JSON.stringify({
      url,
      title,
      bodyText: "",
      domReadable: false,
      loginState: "unknown",
      phase: "finished",
      pageKind: "dom-unreadable",
      error: message,
      capturedAt: new Date().toISOString(),
    });
  }
})()
