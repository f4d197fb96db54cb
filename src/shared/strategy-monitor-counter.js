// Monitor counts kept up to date as draws arrive, for a replay that reads a
// monitor's status after every draw. Each new draw moves the counts on by
// itself (a code's omission is the distance to where it was last seen, a
// group's the distance to its last hit, a streak the length of the newest
// run), so no code's count is worked out again over the whole history. The
// status read back is the one `analyzeStrategyMonitor` gives for the draws
// since the runtime's reset in the same capped history.
//
// Draws in the window get running numbers, the newest the highest; the
// window is the numbers from `start` up to `next`. Draws without three digits
// take no number, as the analyses skip them.
import { MAX_DRAW_HISTORY } from './constants.js';
import { sameIssue } from './issue.js';
import { drawDigits, getOutcomeCode, hasDrawDigits } from './strategy-codes.js';
import {
  isAfterResetIssue, issueText, monitorResetIssueOf, monitorStatusFrom, monitorSummaryFrom,
  readStrategyMonitorSettings, resetIndexOf,
} from './strategy-monitor.js';

// What is counted: a group's omission, each code's omission, the newest
// outcome's streak, or each digit's streak in any position.
const GROUP = 'group';
const EACH = 'each';
const STREAK = 'streak';
const UNION_STREAK = 'union-streak';

// Which draws of the history the window holds: all of them, those newer than
// the reset draw, or (the reset draw having left the history) those whose
// issue is above the reset issue.
const ALL = 'all';
const SINCE_RESET_DRAW = 'since-reset-draw';
const AFTER_RESET_ISSUE = 'after-reset-issue';

function countKind(settings) {
  if (settings.mode === 'streak') return settings.union ? UNION_STREAK : STREAK;
  return settings.aggregation === 'group' ? GROUP : EACH;
}

export class MonitorCounter {
  constructor() {
    this.history = [];
    this.strategy = null;
    this.settings = null;
    this.resetIssue = '';
    this.windowKind = ALL;
    this.resetAt = -1;
    this.kind = GROUP;
    this.places = null;
    this.lastSeen = null;
    this.runs = null;
    this.next = 0;
    this.start = 0;
    this.latest = null;
    this.groupSeen = -1;
    this.newestPlace = -1;
    this.newestOutcome = null;
    this.run = 0;
  }

  // A new draw in front of the history, which keeps the newest 500.
  push(draw) {
    this.history.unshift(draw);
    const dropped = this.history.length > MAX_DRAW_HISTORY ? this.history.pop() : undefined;
    if (this.settings !== null) this.follow(draw, dropped);
  }

  // The monitor status for the strategy and the runtime's reset issue: the
  // full analysis with `full`, else the same without the per-code records
  // and the ranking (stats, leaders, top), whose `codes` list is shared from
  // one call to the next and must not be changed. A strategy is read again
  // whenever another object is passed; a strategy is never changed in place.
  status(strategy, runtime, full = false) {
    if (strategy !== this.strategy || this.settings === null) this.read(strategy);
    const resetIssue = monitorResetIssueOf(runtime);
    if (resetIssue !== this.resetIssue) {
      this.resetIssue = resetIssue;
      this.rebuild();
    }
    const size = this.next - this.start;
    const sample = { size, latestIssue: size > 0 ? issueText(this.latest) : '' };
    const { settings } = this;
    if (full) return monitorStatusFrom(settings, sample, settings.codes.map((_, place) => this.countAt(place)));
    return monitorSummaryFrom(settings, sample, this.figures());
  }

  // The given codes that are monitored, each with its count, in the order of
  // the monitored codes; read after `status`.
  countsFor(codes) {
    const places = [];
    for (const code of codes) {
      const place = this.placeOf(code);
      if (place >= 0) places.push(place);
    }
    places.sort((a, b) => a - b);
    const counts = {};
    for (const place of places) counts[this.settings.codes[place]] = this.countAt(place);
    return counts;
  }

  read(strategy) {
    const settings = readStrategyMonitorSettings(strategy);
    const { codes } = settings;
    this.strategy = strategy;
    this.settings = settings;
    this.kind = countKind(settings);
    // Codes are distinct digit texts of one length: each one's place in the
    // list is found by its number.
    this.places = new Int32Array(10 ** codes[0].length).fill(-1);
    codes.forEach((code, place) => {
      this.places[Number(code)] = place;
    });
    this.lastSeen = new Float64Array(codes.length).fill(-1);
    this.runs = new Float64Array(codes.length);
    this.rebuild();
  }

  placeOf(code) {
    const place = this.places[Number(code)];
    return place !== undefined && place >= 0 && this.settings.codes[place] === code ? place : -1;
  }

  // The window worked out afresh from the history.
  rebuild() {
    this.start = this.next;
    this.groupSeen = -1;
    this.newestPlace = -1;
    this.newestOutcome = null;
    this.run = 0;
    this.runs.fill(0);
    const { history, resetIssue } = this;
    let end = history.length;
    this.resetAt = resetIssue === '' ? -1 : resetIndexOf(history, resetIssue);
    if (resetIssue === '') this.windowKind = ALL;
    else if (this.resetAt >= 0) {
      this.windowKind = SINCE_RESET_DRAW;
      end = this.resetAt;
    } else this.windowKind = AFTER_RESET_ISSUE;
    for (let index = end - 1; index >= 0; index -= 1) {
      const draw = history[index];
      if (this.windowKind !== AFTER_RESET_ISSUE || isAfterResetIssue(draw, resetIssue)) this.add(draw);
    }
  }

  // The window after a draw came in front of the history and `dropped` (if
  // any) fell off its end.
  follow(draw, dropped) {
    const { resetIssue } = this;
    if (resetIssue !== '' && sameIssue(issueText(draw), resetIssue)) {
      // The reset draw itself: nothing is newer than it yet.
      this.rebuild();
      return;
    }
    if (this.windowKind !== AFTER_RESET_ISSUE || isAfterResetIssue(draw, resetIssue)) this.add(draw);
    if (this.windowKind === SINCE_RESET_DRAW) this.resetAt += 1;
    if (dropped === undefined) return;
    if (this.windowKind === SINCE_RESET_DRAW) {
      // Draws older than the reset draw are outside; the reset draw leaving
      // the history changes which draws count.
      if (this.resetAt >= this.history.length) this.rebuild();
    } else if (this.windowKind === ALL || isAfterResetIssue(dropped, resetIssue)) {
      if (hasDrawDigits(dropped)) this.start += 1;
    }
  }

  // A draw joins the window as its newest.
  add(draw) {
    if (!hasDrawDigits(draw)) return;
    const at = this.next;
    this.next += 1;
    this.latest = draw;
    if (this.settings.union) {
      const digits = drawDigits(draw);
      const shown = digits.map((digit) => this.places[digit]);
      if (this.kind === UNION_STREAK) {
        for (let place = 0; place < this.runs.length; place += 1) {
          this.runs[place] = shown.includes(place) ? this.runs[place] + 1 : 0;
        }
        return;
      }
      for (const place of shown) {
        if (place < 0) continue;
        this.lastSeen[place] = at;
        this.groupSeen = at;
      }
      return;
    }
    const outcome = getOutcomeCode(draw, this.strategy);
    const place = this.placeOf(outcome);
    if (this.kind === STREAK) {
      this.run = outcome === this.newestOutcome ? this.run + 1 : 1;
      this.newestOutcome = outcome;
      this.newestPlace = place;
    } else if (place >= 0) {
      this.lastSeen[place] = at;
      this.groupSeen = at;
    }
  }

  // Draws in the window since the one numbered `at` (all of them when that
  // one has left the window or never was in it).
  since(at) {
    return at >= this.start ? this.next - 1 - at : this.next - this.start;
  }

  countAt(place) {
    const size = this.next - this.start;
    switch (this.kind) {
      case GROUP:
        return this.since(this.groupSeen);
      case EACH:
        return this.since(this.lastSeen[place]);
      case STREAK:
        return place === this.newestPlace && size > 0 ? Math.min(this.run, size) : 0;
      default:
        return Math.min(this.runs[place], size);
    }
  }

  // The triggered codes, the largest count and the group count, without a
  // record per code: a group's codes all share one count and a streak only
  // counts for the newest outcome, so only omissions per code and union
  // streaks go through every code.
  figures() {
    const { codes, threshold } = this.settings;
    if (this.kind === GROUP) {
      const count = this.since(this.groupSeen);
      return { triggeredCodes: count >= threshold ? codes.slice() : [], maxCount: count, groupCount: count };
    }
    if (this.kind === STREAK) {
      const count = this.newestPlace >= 0 ? this.countAt(this.newestPlace) : 0;
      const triggeredCodes = count >= threshold ? [codes[this.newestPlace]] : [];
      return { triggeredCodes, maxCount: count, groupCount: null };
    }
    const triggeredCodes = [];
    let maxCount = 0;
    for (let place = 0; place < codes.length; place += 1) {
      const count = this.countAt(place);
      if (count >= threshold) triggeredCodes.push(codes[place]);
      if (count > maxCount) maxCount = count;
    }
    return { triggeredCodes, maxCount, groupCount: null };
  }
}
