// Local rehearsal draws: a seeded generator (or a list of given draws) that
// answers every submission with a simulated receipt, so the whole plan,
// dispatch and settlement chain runs without any betting page.
import { BasePlatformAdapter } from "./base-platform-adapter.js";
import { toText as textOf } from "../shared/parser.js";

export const MOCK_SEED = 20260831;
const MODULUS = 2 ** 32;
const GOLDEN_GAMMA = 0x9e3779b9;
const ISSUE_WIDTH = 4;
const SOURCE = "local-mock";
const DRAW_ERROR = "Mock 开奖必须包含期号和三个 0-9 数字";

function copyRecord(value) {
  return value == null ? null : JSON.parse(JSON.stringify(value));
}

function normalizeMockDraw(draw) {
  const issue = textOf(draw?.issue).trim();
  const digits = Array.isArray(draw?.digits) ? draw.digits.map((digit) => (textOf(digit).trim() === "" ? Number.NaN : Number(digit))) : [];
  if (!/^[0-9]{1,8}$/.test(issue) || digits.length !== 3 || !digits.every((digit) => Number.isInteger(digit) && digit >= 0 && digit <= 9)) {
    throw new Error(DRAW_ERROR);
  }
  return { issue, digits, sum: digits[0] + digits[1] + digits[2], source: SOURCE };
}

function generatedIssue(cursor) {
  return String(cursor + 1).padStart(ISSUE_WIDTH, "0");
}

// The 32-bit finaliser of MurmurHash3: a bijection in which every input bit
// moves about half of the output bits.
function mix32(value) {
  let hash = value >>> 0;
  hash = Math.imul(hash ^ (hash >>> 16), 0x85ebca6b);
  hash = Math.imul(hash ^ (hash >>> 13), 0xc2b2ae35);
  return (hash ^ (hash >>> 16)) >>> 0;
}

// The draw at index `cursor`: it depends only on the seed and the index, so a
// restored cursor continues the same sequence. The index is hashed with the
// seed, so neighbouring draws are unrelated: each of the three positions
// takes every digit about equally often, and no digit walks from draw to draw.
export function generateMockDraw(seed, cursor) {
  const index = Math.imul(((cursor % MODULUS) + MODULUS) % MODULUS, GOLDEN_GAMMA);
  const hash = mix32(mix32(seed) ^ index);
  const value = Math.floor((hash / MODULUS) * 1000);
  const digits = [Math.floor(value / 100), Math.floor(value / 10) % 10, value % 10];
  const issue = generatedIssue(cursor);
  return { issue, digits, sum: digits[0] + digits[1] + digits[2], source: SOURCE };
}

function issueNumber(issue) {
  const text = textOf(issue).trim();
  return /^[0-9]+$/.test(text) ? Number(text) : Number.NaN;
}

// The simulated receipt of both rehearsal sources.
export function simulatedReceipt(adapter, action, receiptId) {
  return {
    ok: true,
    simulated: true,
    status: "simulated",
    source: adapter.source,
    receiptId,
    profileId: adapter.profileId,
    targetIssue: textOf(action?.targetIssue),
    strategyId: textOf(action?.strategyId),
    commands: Array.isArray(action?.commands) ? copyRecord(action.commands) : [],
  };
}

// The status record of both rehearsal sources.
export function rehearsalStatus(adapter, mode) {
  return {
    ok: true,
    mode,
    source: adapter.source,
    loggedIn: adapter.loggedIn,
    profileId: adapter.profileId,
    externalRequestCount: adapter.externalRequestCount,
    submissionCount: adapter.submissionCount,
    connectionState: adapter.connectionState,
    lastSyncAt: adapter.lastSyncAt,
    lastError: adapter.getLastError(),
    pageState: adapter.getPageState(),
  };
}

// A seed as an unsigned 32-bit number; the fixed seed when none is given.
function seedOf(seed) {
  const number = Math.floor(Number(seed ?? MOCK_SEED));
  return Number.isFinite(number) ? ((number % MODULUS) + MODULUS) % MODULUS : MOCK_SEED;
}

export class MockAdapter extends BasePlatformAdapter {
  constructor({ profileId = "page-1", slot = "main", draws = [], seed = MOCK_SEED, now = () => Date.now() } = {}) {
    super({ profileId, slot, source: SOURCE });
    this.draws = (Array.isArray(draws) ? draws : []).map(normalizeMockDraw);
    this.seed = seedOf(seed);
    this.now = typeof now === "function" ? now : () => Date.now();
    this.cursor = 0;
    this.loggedIn = false;
    this.externalRequestCount = 0;
    this.submissionCount = 0;
    this.pageKind = "offline-mock";
  }

  login() {
    this.loggedIn = true;
    this.setConnectionState("connected", "Mock Adapter 已就绪");
    return { ok: true, mode: "mock", profileId: this.profileId, userLabel: "本地演示账号", source: SOURCE };
  }

  getResult() {
    if (!this.loggedIn) this.login();
    const given = this.draws[this.cursor];
    const draw = given ? copyRecord(given) : generateMockDraw(this.seed, this.cursor);
    draw.observedAt = new Date(this.now()).toISOString();
    this.cursor += 1;
    this.markSynced();
    this.log("result", `已读取 ${draw.issue} 期本地结果`);
    return { ok: true, source: SOURCE, draw };
  }

  submitAction(action = {}) {
    if (!this.loggedIn) this.login();
    this.submissionCount += 1;
    this.log("submit", `已生成 ${textOf(action?.targetIssue)} 期模拟回执`);
    return simulatedReceipt(this, action, `${this.profileId}-mock-${this.submissionCount}`);
  }

  getStatus() {
    return rehearsalStatus(this, "mock");
  }

  getPageState() {
    return { ...super.getPageState(), pageKind: this.pageKind, connected: this.loggedIn, dataSource: SOURCE };
  }

  // Given draws whose issue is already known are not read again.
  skipKnownGivenDraws(isKnown) {
    while (this.cursor < this.draws.length && isKnown(this.draws[this.cursor].issue)) this.cursor += 1;
  }

  moveCursorPast(issue) {
    const number = issueNumber(issue);
    if (Number.isSafeInteger(number) && number > this.cursor) this.cursor = number;
  }

  // The workspace's own seed (the fixed one for a workspace without any).
  useSeed(seed) {
    this.seed = seedOf(seed);
  }

  // The sequence goes on after the rehearsal's own draws of the history; a
  // draw that happened (a page's, an official one) never moves it, so the
  // made-up draws never take the platform's coming issues. Issues the
  // history holds already are passed over.
  restoreHistory(history) {
    const entries = Array.isArray(history) ? history : [];
    const issueOf = (entry) => textOf(entry?.issue).trim();
    const largest = entries
      .filter((entry) => entry?.rehearsal === true || entry?.source === SOURCE)
      .reduce((max, entry) => Math.max(max, Number.isSafeInteger(issueNumber(issueOf(entry))) ? issueNumber(issueOf(entry)) : 0), 0);
    this.moveCursorPast(largest);
    const known = new Set(entries.map(issueOf).filter(Boolean));
    while (known.has(this.issueAt(this.cursor))) this.cursor += 1;
  }

  issueAt(cursor) {
    return this.draws[cursor]?.issue ?? generatedIssue(cursor);
  }

  syncAfterIssue(issue) {
    const text = textOf(issue).trim();
    this.moveCursorPast(text);
    this.skipKnownGivenDraws((given) => given === text);
  }

  reset() {
    super.reset();
    this.cursor = 0;
    this.loggedIn = false;
    this.submissionCount = 0;
  }
}
