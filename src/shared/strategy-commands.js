// Bet-command texts: the template, its placeholders and the split of long
// code lists into commands a platform page accepts.
import { POSITION_LABELS, getPairPosition } from './constants.js';
import { playLabelOr, positionOf, readInteger } from './strategy-codes.js';
import { roundToCents } from './math.js';

const PLACEHOLDERS = new Set(['codes', 'digits', 'position', 'scope', 'stake', 'play']);

// Stake as written into a command: two decimals at most, no trailing zeros.
export function formatCommandStake(unitStake) {
  const value = roundToCents(unitStake);
  return String(Number.isFinite(value) ? value : 0);
}

// A template cut once into its texts (even places) and the words of its brace
// groups (odd places): a chunked plan renders many commands from one
// template, each by joining the pieces.
function compileTemplate(template) {
  const pieces = String(template).split(/\{(\w+)\}/);
  const words = pieces.filter((_, index) => index % 2 === 1);
  // Known brace groups take their value, every other one stays as it stands.
  const fill = (values) => {
    let text = '';
    for (let index = 0; index < pieces.length; index += 1) {
      const piece = pieces[index];
      if (index % 2 === 0) text += piece;
      else text += PLACEHOLDERS.has(piece) ? String(values[piece] ?? '') : `{${piece}}`;
    }
    return text;
  };
  return { words, fill, render: (values) => fill(values).trim() };
}

// Replaces the known brace groups and leaves every other one as it stands.
export function renderCommandTemplate(template, values) {
  return compileTemplate(template).render(values);
}

// A chunk's command length worked out without rendering it. `bound` (count,
// characters of its codes) is the length before trimming: the template's
// other text plus the joined codes once for every {codes} and every {digits}
// group. Trimming only shortens a text, so that is an upper bound; it is the
// length itself (`exact`) when the text cannot start or end with blanks:
// every code is a text without blanks at its ends, and the template filled
// with a stand-in for the codes has none either.
function chunkMeasure(compiled, values, separator, codes) {
  const fixed = compiled.fill(commandValues(values, '', '')).length;
  const codesGroups = compiled.words.filter((word) => word === 'codes').length;
  const digitsGroups = compiled.words.filter((word) => word === 'digits').length;
  const probe = compiled.fill(commandValues(values, 'x', 'x'));
  const trimmedCodes = codes.every((code) => typeof code === 'string' && code !== '' && code.trim() === code);
  return {
    bound: (count, characters) => fixed
      + codesGroups * (characters + (count - 1))
      + digitsGroups * (characters + (count - 1) * separator.length),
    exact: trimmedCodes && probe.trim() === probe,
  };
}

export function defaultCommandTemplate(type, play) {
  if (type === 'random-digit-set') return '{scope}{digits}各{stake}';
  if (play === 'one') return '{position}{digits}各{stake}';
  if (play === 'two') return '{codes}{position}{stake}';
  return '{codes}各{stake}';
}

// The codes joined by the separator. Built by concatenation: the engine's
// own join is slower on the short code lists of a chunk.
function joinCodes(codes, separator) {
  if (codes.length === 0) return '';
  const textOf = (code) => (code === undefined || code === null ? '' : String(code));
  let text = textOf(codes[0]);
  for (let index = 1; index < codes.length; index += 1) text += separator + textOf(codes[index]);
  return text;
}

// The values of one command: the plan's words with the codes of one chunk.
// Written out field by field: an object spread here costs more than the
// rest of a chunk's rendering, and a long plan renders dozens of chunks.
function commandValues(base, codes, digits, position = base.position, scope = base.scope) {
  return { position, scope, stake: base.stake, play: base.play, codes, digits };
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
// `measure`, when given, tells a chunk's length without rendering it (see
// `chunkMeasure`): a chunk is rendered to check it only when the bound is
// over the limit and not exact.
export function chunkCommands(codes, render, settings, measure = null) {
  const { maxCodes, maxLength } = commandLimits(settings);
  const list = Array.isArray(codes) ? codes : [...codes];
  const commands = [];
  // The open chunk is list[start..index); it is cut out only when rendered.
  let start = 0;
  let characters = 0;
  const tooLong = (end, count, total) => {
    if (measure !== null && measure.bound(count, total) <= maxLength) return false;
    if (measure !== null && measure.exact) return true;
    return render(list.slice(start, end)).length > maxLength;
  };
  for (let index = 0; index < list.length; index += 1) {
    const size = String(list[index]).length;
    const count = index - start + 1;
    if (count > 1 && (count > maxCodes || tooLong(index + 1, count, characters + size))) {
      commands.push(render(list.slice(start, index)));
      start = index;
      characters = 0;
    }
    characters += size;
  }
  if (list.length > start) commands.push(render(list.slice(start)));
  return commands;
}

// The command texts of a built plan (without its command list yet).
export function buildPlanCommands(plan, strategy, settings) {
  const template = (strategy && strategy.commandTemplate) || defaultCommandTemplate(plan.strategyType, plan.play);
  const words = placeWords(plan);
  const base = {
    position: words.position, scope: words.scope, stake: formatCommandStake(plan.unitStake), play: playLabelOr(plan.play, ''),
  };
  const compiled = compileTemplate(template);
  // A join the template has no group for is left out: its text would go nowhere.
  const usesCodes = compiled.words.includes('codes');
  const usesDigits = compiled.words.includes('digits');
  const codesText = (codes) => (usesCodes ? joinCodes(codes, ' ') : '');
  const render = (codes, separator = '') => compiled.render(
    commandValues(base, codesText(codes), usesDigits ? joinCodes(codes, separator) : ''),
  );

  if (plan.monitorUnionScope && plan.betPositions.length > 0) {
    return plan.betPositions
      .map((p) => compiled.render(commandValues(
        base, codesText(plan.codes), usesDigits ? joinCodes(plan.codes, '') : '', POSITION_LABELS[p], POSITION_LABELS[p],
      )))
      .filter((text) => text !== '');
  }
  const randomType = plan.strategyType === 'random-digit-set' || plan.strategyType === 'random-subset';
  if (randomType && plan.randomCodeSubset) {
    return chunkCommands(plan.codes, (chunk) => render(chunk, ' '), settings, chunkMeasure(compiled, base, ' ', plan.codes));
  }
  if (plan.strategyType === 'random-digit-set') {
    return [compiled.render(commandValues(base, codesText(plan.codes), plan.randomDigits.join('')))];
  }
  if (plan.play === 'one') return [render(plan.codes)];
  return chunkCommands(plan.codes, (chunk) => render(chunk), settings, chunkMeasure(compiled, base, '', plan.codes));
}
