// Bet-command texts: the template, its placeholders and the split of long
// code lists into commands a platform page accepts.
import { POSITION_LABELS, getPairPosition } from './constants.js';
import { playLabelOr, positionOf, readInteger } from './strategy-codes.js';

const PLACEHOLDERS = new Set(['codes', 'digits', 'position', 'scope', 'stake', 'play']);

// Stake as written into a command: two decimals at most, no trailing zeros.
export function formatCommandStake(unitStake) {
  const value = Math.round(Number(unitStake) * 100) / 100;
  return String(Number.isFinite(value) ? value : 0);
}

// Replaces the known brace groups and leaves every other one as it stands.
export function renderCommandTemplate(template, values) {
  return String(template)
    .replace(/\{(\w+)\}/g, (group, word) => (PLACEHOLDERS.has(word) ? String(values[word] ?? '') : group))
    .trim();
}

export function defaultCommandTemplate(type, play) {
  if (type === 'random-digit-set') return '{scope}{digits}各{stake}';
  if (play === 'one') return '{position}{digits}各{stake}';
  if (play === 'two') return '{codes}{position}{stake}';
  return '{codes}各{stake}';
}

function placeWords(plan) {
  if (plan.play === 'two') {
    const pair = getPairPosition(plan.pair);
    return { position: pair.label, scope: pair.title };
  }
  const position = POSITION_LABELS[positionOf(plan.position)];
  return { position, scope: plan.play === 'three' ? '百十个' : position };
}

function commandLimits(settings) {
  const s = settings || {};
  return {
    maxCodes: readInteger(s.maxCodesPerCommand ?? 40, 40, 1),
    maxLength: readInteger(s.maxCommandLength ?? 700, 700, 30),
  };
}

// Splits codes into chunks: a code that would push a chunk past the code count
// or the text length starts the next chunk; one code alone always fits.
export function chunkCommands(codes, render, settings) {
  const { maxCodes, maxLength } = commandLimits(settings);
  const commands = [];
  let chunk = [];
  for (const code of codes) {
    const tentative = [...chunk, code];
    if (chunk.length > 0 && (tentative.length > maxCodes || render(tentative).length > maxLength)) {
      commands.push(render(chunk));
      chunk = [code];
    } else {
      chunk = tentative;
    }
  }
  if (chunk.length > 0) commands.push(render(chunk));
  return commands;
}

// The command texts of a built plan (without its command list yet).
export function buildPlanCommands(plan, strategy, settings) {
  const template = (strategy && strategy.commandTemplate) || defaultCommandTemplate(plan.strategyType, plan.play);
  const words = placeWords(plan);
  const base = { ...words, stake: formatCommandStake(plan.unitStake), play: playLabelOr(plan.play, '') };
  const render = (codes, separator = '', extra = {}) =>
    renderCommandTemplate(template, { ...base, codes: codes.join(' '), digits: codes.join(separator), ...extra });

  if (plan.monitorUnionScope && plan.betPositions.length > 0) {
    return plan.betPositions
      .map((p) => render(plan.codes, '', { position: POSITION_LABELS[p], scope: POSITION_LABELS[p] }))
      .filter((text) => text !== '');
  }
  const randomType = plan.strategyType === 'random-digit-set' || plan.strategyType === 'random-subset';
  if (randomType && plan.randomCodeSubset) {
    return chunkCommands(plan.codes, (chunk) => render(chunk, ' '), settings);
  }
  if (plan.strategyType === 'random-digit-set') {
    return [render(plan.codes, '', { digits: plan.randomDigits.join('') })];
  }
  if (plan.play === 'one') return [render(plan.codes)];
  return chunkCommands(plan.codes, (chunk) => render(chunk), settings);
}
