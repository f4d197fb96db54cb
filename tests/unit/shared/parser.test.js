import test from "node:test";
import assert from "node:assert/strict";
import {
  parseDraws, parseRoundStatuses, parseRoundStatus, selectLatestDraw, parseAccountSnapshots, normalizeCodeInput,
  toHalfWidth,
} from "../../../src/shared/parser.js";

const ODD_INPUTS = [undefined, null, "", 42, {}, [], Symbol("x"), Object.create(null), "\u0000\uFFFF\r\n"];

test("parsers never throw on odd input", () => {
  for (const input of ODD_INPUTS) {
    assert.deepEqual(parseDraws(input), []);
    assert.deepEqual(parseRoundStatuses(input), []);
    assert.equal(parseRoundStatus(input), null);
    assert.deepEqual(parseAccountSnapshots(input), []);
    assert.deepEqual(normalizeCodeInput(input, 1), input === 42 ? ["4", "2"] : []);
    assert.equal(selectLatestDraw(input, input), null);
  }
});

test("half-width folding", () => {
  assert.equal(toHalfWidth("０１２３４５６７８９：，、"), "0123456789:,、");
});

test("draws from page text", () => {
  const draw = (issue, time, digits, raw) => ({ issue, time, digits, sum: digits[0] + digits[1] + digits[2], raw });
  const cases = [
    ["shown sum matches", "12345 10:05 3 4 5 12 大", [draw("12345", "10:05", [3, 4, 5], "12345 10:05 3 4 5 12 大")]],
    ["shown sum differs", "12345 3 4 5 11", []],
    ["no sum and no marker", "12345 3 4 5", []],
    ["marker without sum", "  12345 3 4 5 龙", [draw("12345", "", [3, 4, 5], "12345 3 4 5 龙")]],
    ["same draw twice", "12345 10:05 3 4 5 12 大\n12345 10:05 3 4 5 12 大", [draw("12345", "10:05", [3, 4, 5], "12345 10:05 3 4 5 12 大")]],
    ["full-width digits", "１２３４５ ３ ４ ５ 大", [draw("12345", "", [3, 4, 5], "12345 3 4 5 大")]],
    ["time with seconds and carriage returns", "7 9:01:02 0 0 0 0 和\r\n", [draw("7", "9:01:02", [0, 0, 0], "7 9:01:02 0 0 0 0 和")]],
    ["runs over line breaks before the tail", "101\n1\n2\n3\n6 小", [draw("101", "", [1, 2, 3], "101\n1\n2\n3\n6 小")]],
    ["not at a line start", "期 12345 3 4 5 大", []],
    ["issue longer than 8 digits", "123456789 3 4 5 大", []],
    ["page order kept", "102 1 1 1 3 小\n101 9 9 9 27 大", [
      draw("102", "", [1, 1, 1], "102 1 1 1 3 小"), draw("101", "", [9, 9, 9], "101 9 9 9 27 大"),
    ]],
  ];
  for (const [name, text, expected] of cases) assert.deepEqual(parseDraws(text), expected, name);
});

test("round statuses in line, compact and scattered form", () => {
  const status = (issue, countdown, phase, label) => ({ issue, countdown, phase, label });
  const cases = [
    ["line form", "20251 01:23 封盘\n20252 0 5 : 0 0 开盘", [
      status("20251", "01:23", "closed", "封盘"), status("20252", "05:00", "open", "开盘"),
    ]],
    ["line form needs a boundary", "x20251 01:23 封盘", []],
    ["days and hours", "距封盘：1天2时03分04秒 第几期 期号：888", [status("888", "1563:04", "closed", "封盘")]],
    ["stop word is open", "距停盘 00分09秒 期号 889", [status("889", "00:09", "open", "停盘")]],
    ["距离 and full-width", "距离开盘：３分５秒……期号：１２３", [status("123", "03:05", "open", "开盘")]],
    ["line form comes before compact form", "距封盘 1分1秒 期号 2\n1 00:30 开盘", [
      status("1", "00:30", "open", "开盘"), status("2", "01:01", "closed", "封盘"),
    ]],
    ["scattered: issue before countdown", "期号: 777 ... 距封盘 12分30秒", [status("777", "12:30", "closed", "封盘")]],
    ["issue too far from countdown", `距封盘 1分2秒${"x".repeat(801)}期号 5`, [status("5", "01:02", "closed", "封盘")]],
    ["issue longer than 8 digits", "距封盘 1分2秒 期号 123456789", []],
    ["countdown without issue", "距封盘 1分2秒", []],
  ];
  for (const [name, text, expected] of cases) {
    assert.deepEqual(parseRoundStatuses(text), expected, name);
    assert.deepEqual(parseRoundStatus(text), expected[0] ?? null, name);
  }
});

test("latest draw is the one before the round on offer", () => {
  const draws = [{ issue: "101" }, { issue: "100" }];
  const cases = [
    ["status names 101", "101 00:30 开盘", draws[1]],
    ["status names an unknown round", "105 00:30 开盘", draws[0]],
    ["no status", "nothing", draws[0]],
    ["no text", undefined, draws[0]],
  ];
  for (const [name, text, expected] of cases) assert.equal(selectLatestDraw(draws, text), expected, name);
  assert.deepEqual(selectLatestDraw([{ issue: "000" }, { issue: "999" }], "000 01:00 开盘"), { issue: "999" });
  assert.equal(selectLatestDraw([], "101 00:30 开盘"), null);
});

test("account blocks", () => {
  const cases = [
    ["balance and current flow", "第[1234]期开奖:1 2 3 余:100.5 本流:20", [{
      issue: "1234", digits: [1, 2, 3], balance: 100.5, historicalFlow: null, historicalWin: null,
      currentFlow: 20, currentWin: null, raw: "第[1234]期开奖:1 2 3 余:100.5 本流:20",
    }]],
    ["only a current win is dropped", "第[1]期开:1 2 3 本中:5", []],
    ["余额 is not 余, full-width colon", "第 [ 7 ] 期 开 奖 ：4 5 6 余额：9 余：８ 历史流:3 历史中:1.25 本中:2", [{
      issue: "7", digits: [4, 5, 6], balance: 8, historicalFlow: 3, historicalWin: 1.25, currentFlow: null,
      currentWin: 2, raw: "第 [ 7 ] 期 开 奖 :4 5 6 余额:9 余:8 历史流:3 历史中:1.25 本中:2",
    }]],
  ];
  for (const [name, text, expected] of cases) assert.deepEqual(parseAccountSnapshots(text), expected, name);

  const two = parseAccountSnapshots("第[2]期开奖:0 0 1 本流:5\r\n第[1]期开奖:9 9 9 余:7");
  assert.deepEqual(two.map((s) => [s.issue, s.balance, s.currentFlow, s.raw]), [
    ["2", null, 5, "第[2]期开奖:0 0 1 本流:5"], ["1", 7, null, "第[1]期开奖:9 9 9 余:7"],
  ]);
  const long = parseAccountSnapshots(`第[3]期开奖:1 1 1 ${"x".repeat(1200)} 余:1`);
  assert.deepEqual(long, [], "figures beyond 1,200 characters of the block are not read");
});

test("code input", () => {
  const cases = [
    ["1，2 12|3", 1, ["1", "2", "3"]],
    ["1，2 12|3", 2, ["12"]],
    ["001 1 0001", 3, ["001"]],
    ["135", 1, ["1", "3", "5"]],
    ["０１、０２；03;04\n05\t06,07", 2, ["01", "02", "03", "04", "05", "06", "07"]],
    ["1a 2", 1, ["2"]],
    ["   ", 2, []],
    ["12 12 21", "2", ["12", "21"]],
    ["12", undefined, []],
  ];
  for (const [text, length, expected] of cases) {
    assert.deepEqual(normalizeCodeInput(text, length), expected, `${text} / ${length}`);
  }
});
