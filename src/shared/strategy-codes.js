// Reading a strategy's play, position, pair and codes, and the outcome code a
// draw produces for a bet. Shared by plan building, monitors and settlement.
import { FOLLOW_DIGITS, POSITION_LABELS, getPairPosition, getPlayMeta } from './constants.js';
import { normalizeCodeInput } from './parser.js';
import { toFiniteNumber } from './math.js';

// Types whose fixed code list is read even without monitoring switched on.
const FIXED_CODE_TYPES = new Set(['custom-set', 'trend-monitor', 'union-monitor', 'cross-omission']);

// A number read the engine's way (blank and null read as 0, junk takes the
// fallback), floored and kept within [min, max].
export function readInteger(value, fallback = 0, min = -Infinity, max = Infinity) {
  const n = Math.floor(toFiniteNumber(value, fallback));
  return Math.min(max, Math.max(min, n));
}

// True when a stored field holds something: a non-empty list or non-blank text
// (numbers count too). Used by the "this, else that" chains of the stored keys.
export function isGiven(value) {
  if (Array.isArray(value)) return value.length > 0;
  if (value === undefined || value === null) return false;
  return String(value).trim() !== '';
}

export function firstGiven(...values) {
  return values.find(isGiven);
}

export function nameOr(strategy, fallback) {
  const name = strategy && strategy.name != null ? String(strategy.name) : '';
  return name || fallback;
}

export function codeLengthOf(play) {
  return getPlayMeta(play)?.codeLength ?? 3;
}

export function playLabelOr(play, fallback) {
  return getPlayMeta(play)?.label ?? fallback;
}

export function positionOf(position) {
  return readInteger(position, 0, 0, POSITION_LABELS.length - 1);
}

const ASCII_DIGITS = /^[0-9]+$/;

// True when every item is already a clean code: a text of exactly `length`
// ASCII digits, none repeated. The cleaning would give such a list back
// unchanged; strategies keep their codes this way and are read every round.
function isCleanCodeList(list, length) {
  const seen = new Set();
  for (const code of list) {
    if (typeof code !== 'string' || code.length !== length || !ASCII_DIGITS.test(code) || seen.has(code)) return false;
    seen.add(code);
  }
  return true;
}

// Lists already found clean, with a copy of what they held then: a strategy's
// list is read every round, and comparing it item by item with that copy is
// far cheaper than checking every code again, while a list changed in place
// since still fails the comparison and is checked afresh.
const cleanLists = new WeakMap();

function sameItems(list, copy) {
  if (list.length !== copy.length) return false;
  for (let index = 0; index < list.length; index += 1) {
    if (list[index] !== copy[index]) return false;
  }
  return true;
}

function isKnownCleanList(list, length) {
  const known = cleanLists.get(list);
  if (known && known.length === length && sameItems(list, known.codes)) return true;
  if (!isCleanCodeList(list, length)) return false;
  cleanLists.set(list, { length, codes: [...list] });
  return true;
}

// Codes from a list or a text, cleaned for the play's code length.
export function normalizeCodesForPlay(value, play) {
  const length = codeLengthOf(play);
  if (Array.isArray(value) && isKnownCleanList(value, length)) return [...value];
  const text = Array.isArray(value) ? value.join(' ') : value == null ? '' : String(value);
  return normalizeCodeInput(text, length);
}

// The items of a code list as texts: the list itself when they already are
// (the usual case, and a copy of a thousand codes every round adds up), else
// a new list. The list handed back is only read, never changed.
export function codeTexts(list) {
  for (let index = 0; index < list.length; index += 1) {
    if (typeof list[index] !== 'string') return list.map(String);
  }
  return list;
}

const universeCache = new Map();
function universeFor(meta) {
  if (!universeCache.has(meta.codeLength)) {
    const codes = Array.from({ length: meta.universe }, (_, i) => String(i).padStart(meta.codeLength, '0'));
    universeCache.set(meta.codeLength, Object.freeze(codes));
  }
  return universeCache.get(meta.codeLength);
}

// Every code of the play, ascending; throws for an unknown play.
export function getPlayCodeUniverse(play) {
  const meta = getPlayMeta(play);
  if (!meta) throw new Error('监控策略的玩法无效');
  return [...universeFor(meta)];
}

// The play's universe less the given codes, ascending (null for an unknown play).
export function universeWithout(play, codes) {
  const meta = getPlayMeta(play);
  if (!meta) return null;
  if (Array.isArray(codes) && codes.length === 0) return [...universeFor(meta)];
  // Each universe code sits at its own number's place, so the excluded ones
  // are marked by place and the rest copied in one pass, without a set lookup
  // per universe code every round.
  const universe = universeFor(meta);
  const left = new Uint8Array(universe.length).fill(1);
  let leftCount = universe.length;
  for (const code of new Set(codes)) {
    const place = typeof code === 'string' && code.length === meta.codeLength ? Number(code) : -1;
    if (universe[place] === code) {
      left[place] = 0;
      leftCount -= 1;
    }
  }
  const kept = new Array(leftCount);
  let at = 0;
  for (let place = 0; place < universe.length; place += 1) if (left[place] === 1) kept[at++] = universe[place];
  return kept;
}

export function getStrategyCodes(strategy) {
  const s = strategy || {};
  if (s.monitorEnabled !== true && !FIXED_CODE_TYPES.has(s.type)) return [];
  return normalizeCodesForPlay(Array.isArray(s.codes) ? s.codes : s.codesText, s.play);
}

export function isDigit(value) {
  return Number.isInteger(value) && value >= 0 && value <= 9;
}

function isDrawDigit(value) {
  return typeof value === 'string' ? value.length === 1 && value >= '0' && value <= '9' : isDigit(value);
}

// True when a draw holds exactly three digits (numbers or one-digit texts).
// Checked without building the list: monitors test hundreds of draws a round.
export function hasDrawDigits(draw) {
  const digits = draw && draw.digits;
  return Array.isArray(digits) && digits.length === 3
    && isDrawDigit(digits[0]) && isDrawDigit(digits[1]) && isDrawDigit(digits[2]);
}

// The three digits of a draw, or null when it does not hold exactly three.
export function drawDigits(draw) {
  if (!hasDrawDigits(draw)) return null;
  return draw.digits.map((d) => (typeof d === 'string' ? Number(d) : d));
}

export function getOutcomeCode(draw, target) {
  const digits = drawDigits(draw);
  if (!digits) return '';
  const t = target || {};
  if (t.play === 'one') return String(digits[positionOf(t.position)]);
  if (t.play === 'two') return getPairPosition(t.pair).indexes.map((i) => digits[i]).join('');
  return digits.join('');
}

export function followGroupForDigit(digit, type) {
  if (!isDigit(digit)) throw new Error(`无效号码: ${digit}`);
  if (type === 'follow-size') return digit >= 5 ? '大' : '小';
  if (type === 'follow-parity') return digit % 2 === 0 ? '双' : '单';
  throw new Error(`未知跟随类型: ${type}`);
}

export function followDigits(group) {
  return FOLLOW_DIGITS[group].map(String);
}
