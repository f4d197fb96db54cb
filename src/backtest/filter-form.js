// The number filter's form: its fields read into the filter's rule input,
// the 除/取 box pairs that drive each rule's hidden mode select, the position
// digit fields, and the reset.

import { POSITION_LABELS } from "../shared/constants.js";
import { filterOutputOf } from "./filter-message.js";

const INDEXES = [0, 1, 2];
const PAIR_NAMES = ["百十", "百个", "十个"];

function field(root, id) {
  return root.querySelector(`#${id}`);
}

function value(root, id) {
  return field(root, id)?.value ?? "";
}

function ticked(root, id) {
  return field(root, id)?.checked === true;
}

// The position names of the ticked boxes <prefix>0..2.
function tickedPositions(root, prefix) {
  return INDEXES.filter((index) => ticked(root, `${prefix}${index}`)).map((index) => POSITION_LABELS[index]);
}

function modeWithTails(root, name) {
  const mode = value(root, `${name}-mode`);
  const tails = value(root, `${name}-tails`);
  return mode && tails ? { mode, tails } : null;
}

// The filter panel's fields as the filter's rule input.
export function buildSelector(root) {
  const selector = {
    positions: INDEXES.map((index) => ({
      take: value(root, `position-take-${index}`),
      exclude: value(root, `position-exclude-${index}`),
    })),
    sumGroups: [1, 2, 3].map((group) => ({
      mode: value(root, "sum-group-mode"),
      positions: tickedPositions(root, `sum-group-${group}-position-`),
      tails: value(root, `sum-group-${group}-tails`),
    })),
    lines: [1, 2, 3].map((line) => value(root, `line-${line}`)).filter((text) => text.trim()),
    exclude: value(root, "exclude-codes"),
    compound: value(root, "compound-input"),
  };

  const sum = modeWithTails(root, "sum");
  if (sum) selector.sum = sum;
  const positionSum = modeWithTails(root, "position-sum");
  if (positionSum) {
    const pairs = INDEXES.filter((index) => ticked(root, `position-pair-${index}`)).map((index) => PAIR_NAMES[index]);
    selector.positionSum = { ...positionSum, pairs: pairs.length ? pairs : [...PAIR_NAMES] };
  }
  for (const [key, name] of [["twoSum", "two-sum"], ["threeSum", "three-sum"], ["fixedThree", "fixed-three"]]) {
    const rule = modeWithTails(root, name);
    if (rule) selector[key] = rule;
  }

  const min = value(root, "range-min");
  const max = value(root, "range-max");
  if (min.trim() || max.trim()) selector.valueRange = { min, max };

  const input = value(root, "permutation-input");
  const exclude = value(root, "permutation-exclude");
  if (input.trim() || exclude.trim()) {
    selector.permutation = { input, exclude, wildcardPositions: INDEXES.filter((index) => ticked(root, `wildcard-${index}`)) };
  }

  const pair = value(root, "double-pair-mode");
  const triple = value(root, "double-triple-mode");
  if (pair || triple) selector.double = { pair, triple };
  const two = value(root, "brother-two-mode");
  const three = value(root, "brother-three-mode");
  if (two || three) selector.brothers = { two, three };
  const logarithm = value(root, "logarithm-mode");
  if (logarithm) selector.logarithm = { mode: logarithm, pairs: value(root, "logarithm-pairs") };

  // 单/双 and 大/小: two modes, each with its own position boxes.
  const classRules = [
    ["oddEven", "odd", "parity-position-", "even", "even-parity-position-"],
    ["bigSmall", "big", "size-position-", "small", "small-size-position-"],
  ];
  for (const [key, first, firstBoxes, second, secondBoxes] of classRules) {
    const firstMode = value(root, `${first}-mode`);
    const secondMode = value(root, `${second}-mode`);
    if (!firstMode && !secondMode) continue;
    selector[key] = {
      [first]: firstMode,
      [second]: secondMode,
      [`${first}Positions`]: tickedPositions(root, firstBoxes),
      [`${second}Positions`]: tickedPositions(root, secondBoxes),
    };
  }
  return selector;
}

export function filterOutput(root) {
  return filterOutputOf(value(root, "filter-play"), value(root, "filter-pair"));
}

function modeBoxes(root, selectId) {
  return [...root.querySelectorAll(`input[data-mode-for="${selectId}"]`)];
}

// The boxes of every mode select show the select's value.
export function mirrorModeBoxes(root) {
  for (const select of root.querySelectorAll("select[hidden]")) {
    for (const box of modeBoxes(root, select.id)) box.checked = box.value === select.value;
  }
}

// A tick on one box of a pair unticks the other and sets the select; taking
// the tick off the box that matches the select empties it (the rule is off).
export function applyModeBox(root, box) {
  const select = field(root, box.dataset.modeFor);
  if (!select) return;
  if (box.checked) select.value = box.value;
  else if (select.value === box.value) select.value = "";
  for (const other of modeBoxes(root, select.id)) other.checked = other.value === select.value;
}

// A position digit field keeps distinct digits in ascending order.
export function cleanDigitField(input) {
  const digits = [...new Set(String(input.value).replace(/[^0-9]/g, ""))].sort().join("");
  if (digits !== input.value) input.value = digits;
}

// Every box unticked, every select at its first option, every text emptied;
// then 合分 takes, play three, pair front.
export function resetFilterForm(root) {
  for (const input of root.querySelectorAll("input, textarea, select")) {
    if (input.type === "checkbox" || input.type === "radio") input.checked = false;
    else if (input.tagName === "SELECT") input.selectedIndex = 0;
    else if (input.type !== "button") input.value = "";
  }
  field(root, "sum-group-mode").value = "take";
  field(root, "filter-play").value = "three";
  field(root, "filter-pair").value = "front";
  mirrorModeBoxes(root);
}
