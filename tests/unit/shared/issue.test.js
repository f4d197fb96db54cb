import test from "node:test";
import assert from "node:assert/strict";
import {
  incrementIssue, previousIssue, isImmediateNextIssue, sameIssue, compareIssues, compareIssuesExact, isDigitIssue,
} from "../../../src/shared/issue.js";
import * as parser from "../../../src/shared/parser.js";

test("issue arithmetic keeps the width and wraps", () => {
  const cases = [
    // [issue, next, previous]
    ["999", "000", "998"],
    ["0099", "0100", "0098"],
    ["1000", "1001", "0999"],
    ["000", "001", "999"],
    ["0", "1", "9"],
    ["20260101001", "20260101002", "20260101000"],
    ["99999999999999999999", "00000000000000000000", "99999999999999999998"],
    ["12345678901234567890123", "12345678901234567890124", "12345678901234567890122"],
    ["", "", ""],
    [" 12", "", ""],
    ["12 ", "", ""],
    ["12a", "", ""],
    ["-1", "", ""],
    ["1.5", "", ""],
    ["１２", "", ""],
    [undefined, "", ""],
    [null, "", ""],
    [123, "124", "122"],
  ];
  for (const [issue, next, previous] of cases) {
    assert.equal(incrementIssue(issue), next, `next of ${issue}`);
    assert.equal(previousIssue(issue), previous, `previous of ${issue}`);
  }
});

test("the parser module offers the same issue arithmetic", () => {
  assert.equal(parser.incrementIssue, incrementIssue);
  assert.equal(parser.previousIssue, previousIssue);
  assert.equal(parser.isImmediateNextIssue, isImmediateNextIssue);
});

test("immediate next issue", () => {
  const cases = [
    ["999", " 000 ", true],
    ["999", "1000", false],
    ["999", "", false],
    ["", "", false],
    ["abc", "", false],
    ["0099", "0100", true],
    ["0099", "100", false],
    ["12", "14", false],
    [" 12", "13", false],
    ["99999999999999999999", "00000000000000000000", true],
  ];
  for (const [latest, target, expected] of cases) {
    assert.equal(isImmediateNextIssue(latest, target), expected, `${latest} -> ${target}`);
  }
});

test("issue equality is exact on trimmed texts", () => {
  const cases = [
    ["100", " 100 ", true],
    ["0100", "100", false],
    ["", "", false],
    [" ", "", false],
    [undefined, null, false],
    [100, "100", true],
  ];
  for (const [a, b, expected] of cases) {
    assert.equal(sameIssue(a, b), expected, `${a} vs ${b}`);
    assert.equal(sameIssue(b, a), expected);
  }
});

test("issue order", () => {
  const cases = [
    // [a, b, numeric-then-text, exact-integer]
    ["1000", "999", 1, 1],
    ["999", "1000", -1, -1],
    ["0100", "100", 0, 0],
    ["12345678901234567891", "12345678901234567890", 1, 1],
    ["99999999999999999", "100000000000000000", -1, -1],
    ["abc", "abd", -1, -1],
    ["12.5", "9", 1, -1],
    ["abc", "123", 1, 1],
  ];
  for (const [a, b, numeric, exact] of cases) {
    assert.equal(compareIssues(a, b), numeric, `compareIssues ${a} ${b}`);
    assert.equal(compareIssues(b, a), -numeric || 0);
    assert.equal(compareIssuesExact(a, b), exact, `compareIssuesExact ${a} ${b}`);
    assert.equal(compareIssuesExact(b, a), -exact || 0);
  }
  assert.deepEqual(["101", "99", "1000", "100"].sort(compareIssues), ["99", "100", "101", "1000"]);
  assert.equal(isDigitIssue("0099"), true);
  assert.equal(isDigitIssue("9 9"), false);
});
