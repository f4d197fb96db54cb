// The two sides of an A/B alternating strategy: what each side bets, stakes
// and climbs, and the runs of the runtime that switch between them.
import { getPlayMeta } from './constants.js';
import { normalizeLadder, toFiniteNumber } from './math.js';
import {
  firstGiven, isGiven, nameOr, normalizeCodesForPlay, readInteger, universeWithout,
} from './strategy-codes.js';

export function sideOf(side) {
  return side === 'b' ? 'b' : 'a';
}

export function sideKey(side) {
  return sideOf(side) === 'b' ? 'B' : 'A';
}

export function otherSide(side) {
  return sideOf(side) === 'b' ? 'a' : 'b';
}

export function getAlternateGroupCodes(strategy, side) {
  const s = strategy || {};
  if (!getPlayMeta(s.play)) throw new Error(`${nameOr(s, 'A/B交替策略')}的玩法无效`);
  const key = sideKey(side);
  const stored = s[`alternateCodes${key}`];
  const source = firstGiven(stored, s[`alternateCodes${key}Text`], s[`crossCodes${key}`]);
  return source === undefined ? [] : normalizeCodesForPlay(source, s.play);
}

export function getAlternateDirection(strategy) {
  return strategy && strategy.alternateDirection === 'reverse' ? 'reverse' : 'positive';
}

export function getAlternateBetCodes(strategy, side) {
  const group = getAlternateGroupCodes(strategy, side);
  return getAlternateDirection(strategy) === 'reverse' ? universeWithout(strategy.play, group) : group;
}

export function getAlternateSwitchMode(strategy) {
  return strategy && strategy.alternateSwitchMode === 'win' ? 'win' : 'loss';
}

export function getAlternateBaseStake(strategy, side) {
  const s = strategy || {};
  const value = firstGiven(s[`alternateBaseStake${sideKey(side)}`], s.baseStake);
  return Math.max(0.1, toFiniteNumber(value, 0.1));
}

export function getAlternateLadder(strategy, side) {
  const s = strategy || {};
  const own = s[`alternateLadder${sideKey(side)}`];
  return normalizeLadder(Array.isArray(own) && own.length > 0 ? own : s.ladder);
}

export function getAlternateSwitchLosses(strategy, side) {
  const s = strategy || {};
  const value = firstGiven(s[`alternateSwitchLosses${sideKey(side)}`], s.alternateSwitchLosses);
  return readInteger(isGiven(value) ? value : 1, 1, 1, 500);
}

export function getAlternateOmissionWait(strategy) {
  return readInteger(strategy && strategy.alternateOmissionWait, 0, 0, 500);
}

export function getAlternateSide(runtime) {
  return sideOf(runtime && runtime.alternateSide);
}

export function getAlternateLossStreak(runtime) {
  return readInteger(runtime && runtime.alternateLossStreak, 0, 0);
}

export function getAlternateStreak(runtime, mode = 'loss') {
  if (mode === 'win') return readInteger(runtime && runtime.alternateWinStreak, 0, 0);
  return getAlternateLossStreak(runtime);
}
