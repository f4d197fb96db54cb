// A live plan as the page executor enters it: the play's route on the
// platform page, and one selection per code (and per position for a plan that
// watches several positions), each with the control type the page knows it by
// and the stake rounded to cents. Legacy panel pages name their routes
// differently and find cells by a prepared selector instead of a type.
import { PAIR_POSITIONS, getPlayMeta, hasOwnKey } from "../shared/constants.js";
import { roundToCents } from "../shared/math.js";
import { deepFreeze, listOf, textOf } from "../shared/values.js";

export const ZARN_ROUTES = deepFreeze({
  pan: "pan",
  one: "set-o",
  two: "set-t",
  quick: "quick",
  pick: "pick",
  import: "import",
  fan: "fan",
});

export const ZARN_ROUTE_LABELS = deepFreeze({
  pan: "两面盘",
  one: "一字定",
  two: "二字定",
  quick: "快打",
  pick: "快选",
  import: "txt导入",
  fan: "番摊",
});

const LEGACY_PANEL_PROFILES = new Set(["page-2", "page-4", "page-5"]);
const LEGACY_PANEL_KINDS = new Set(["legacy-page-2", "legacy-page-4", "legacy-page-5"]);

const LEGACY_ROUTES = { one: "lotOne", two: "lotTwo", three: "txtImport" };
const PAIR_TYPE_IDS = { front: 6, cross: 7, back: 10 };
const LEGACY_CATEGORIES = { front: "口口X", cross: "口X口", back: "X口口" };
const MIN_STAKE = 0.1;
const ISSUE_TEXT = /^\d{1,8}$/;

export function isLegacyPanelProfile({ profileId, adapterKind } = {}) {
  return LEGACY_PANEL_PROFILES.has(textOf(profileId)) || LEGACY_PANEL_KINDS.has(textOf(adapterKind));
}

// The play's codes as texts, first occurrence kept; every one must have
// exactly the play's number of digits.
function planCodes(plan, play) {
  const meta = getPlayMeta(play);
  const codes = listOf(plan.codes);
  if (!meta || codes.length === 0) throw new Error("Zarn 计划缺少有效号码");
  const digits = new RegExp(`^\\d{${meta.codeLength}}$`);
  const unique = [...new Set(codes.map((code) => textOf(code).trim()))];
  if (unique.some((code) => !digits.test(code))) throw new Error(`Zarn ${meta.label}号码格式无效`);
  return unique;
}

function planStake(plan) {
  const stake = typeof plan.unitStake === "number" && Number.isFinite(plan.unitStake) ? plan.unitStake : 0;
  const amount = roundToCents(stake);
  if (!(amount >= MIN_STAKE)) throw new Error(`Zarn 最低投注金额为 ${MIN_STAKE}`);
  return amount;
}

function planTargetIssue(plan, targetIssue) {
  const given = textOf(targetIssue).trim();
  const issue = given || textOf(plan.targetIssue).trim();
  if (!ISSUE_TEXT.test(issue)) throw new Error("Zarn 目标期号无效");
  return issue;
}

function positionValue(value) {
  const number = typeof value === "string" && value.trim() !== "" ? Number(value) : value;
  return Number.isInteger(number) && number >= 0 && number <= 2 ? number : null;
}

// A plan with several bet positions bets them all, and so does a union plan
// with one (its commands and its settlement name that position); otherwise
// the plan bets its own position.
function planPositions(plan) {
  const betPositions = listOf(plan.betPositions);
  const union = plan.monitorUnionScope === true && betPositions.some((position) => positionValue(position) !== null);
  const candidates = betPositions.length > 1 || union ? betPositions : [plan.position ?? 0];
  const positions = [...new Set(candidates.map(positionValue).filter((position) => position !== null))];
  return positions.length > 0 ? positions : [0];
}

// Three characters: the code's digits at the given positions, "X" elsewhere.
function pattern(code, indexes) {
  const places = ["X", "X", "X"];
  indexes.forEach((index, place) => {
    places[index] = code[place];
  });
  return places.join("");
}

function oneDigitExecution(plan, codes, amount, legacy) {
  const positions = [];
  const selections = [];
  for (const position of planPositions(plan)) {
    positions.push(position);
    for (const code of codes) {
      const cells = pattern(code, [position]);
      const selection = { dataType: `${position + 1}:${cells}`, code, amount, position };
      if (legacy) selection.legacySelector = `#showData td[name="${cells}"]`;
      selections.push(selection);
    }
  }
  return {
    route: legacy ? LEGACY_ROUTES.one : ZARN_ROUTES.one,
    routeLabel: ZARN_ROUTE_LABELS.one,
    positions,
    selections,
  };
}

function twoDigitExecution(plan, codes, amount, legacy) {
  const pair = textOf(plan.pair).trim() || "front";
  if (!hasOwnKey(PAIR_TYPE_IDS, pair)) throw new Error("Zarn 二定位置无效");
  const typeId = PAIR_TYPE_IDS[pair];
  const indexes = PAIR_POSITIONS[pair].indexes;
  const selections = codes.map((code) => {
    const cells = pattern(code, indexes);
    const selection = { dataType: `${typeId}:${cells}`, code, amount, pair };
    if (legacy) selection.legacySelector = `#etby td[name="${cells}"]`;
    return selection;
  });
  const execution = {
    route: legacy ? LEGACY_ROUTES.two : ZARN_ROUTES.two,
    routeLabel: ZARN_ROUTE_LABELS.two,
    pair,
    typeId,
  };
  if (legacy) execution.category = LEGACY_CATEGORIES[pair];
  execution.selections = selections;
  return execution;
}

function importExecution(plan, codes, amount, legacy) {
  const execution = {
    route: legacy ? LEGACY_ROUTES.three : ZARN_ROUTES.import,
    routeLabel: ZARN_ROUTE_LABELS.import,
  };
  if (legacy) execution.uploadSelector = "#fup";
  execution.selections = codes.map((code) => ({ code: code.padStart(3, "0"), amount }));
  return execution;
}

const PLAY_EXECUTIONS = { one: oneDigitExecution, two: twoDigitExecution };

// The structured execution of one plan; throws with the console's refusal
// text when the plan cannot be entered.
export function buildZarnExecution(plan = {}, { targetIssue, profileId, adapterKind } = {}) {
  const source = plan ?? {};
  const play = textOf(source.play);
  const codes = planCodes(source, play);
  const amount = planStake(source);
  const issue = planTargetIssue(source, targetIssue);
  const legacy = isLegacyPanelProfile({ profileId, adapterKind });
  const build = hasOwnKey(PLAY_EXECUTIONS, play) ? PLAY_EXECUTIONS[play] : importExecution;
  const { selections, ...shape } = build(source, codes, amount, legacy);
  return { ...shape, targetIssue: issue, selections };
}
