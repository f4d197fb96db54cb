import { test } from "node:test";
import assert from "node:assert/strict";
import {
  buildLadderFailureSpeech,
  getAlertSpeechRepeatCount,
  normalizeAlertExecutionMode,
  normalizeSpeechRepeatCount,
  shouldPlayAlertAudio,
} from "../../../src/shared/alert-policy.js";

test("speech repeat count is floored and clamped, with its fallback", () => {
  const cases = [
    [[9], 5], [[2.7], 2], [[-1], 0], [[undefined], 3], [[undefined, 0], 0], [[null, 2.9], 2],
    [["4"], 4], [[Number.NaN, -3], 0], [[{}, "x"], 0], [[Infinity], 3], [[undefined, 8], 8],
  ];
  for (const [args, expected] of cases) assert.equal(normalizeSpeechRepeatCount(...args), expected, JSON.stringify(args));
});

test("execution mode, ladder speech and engine repeat count", () => {
  const modes = [[" live ", "live"], ["LIVE", "dry-run"], [undefined, "dry-run"], ["dry-run", "dry-run"]];
  for (const [value, expected] of modes) assert.equal(normalizeAlertExecutionMode(value), expected, String(value));
  assert.equal(buildLadderFailureSpeech("  "), "策略爆掉了");
  assert.equal(buildLadderFailureSpeech(null), "策略爆掉了");
  assert.equal(buildLadderFailureSpeech(" 百位追号 "), "百位追号爆掉了");
  for (const type of ["risk-stop", "consecutive-loss-alert", "ladder-failure"]) assert.equal(getAlertSpeechRepeatCount(type), 1);
});

test("alert audio plays only with sound on and a positive repeat count", () => {
  const cases = [
    [{}, undefined, false],
    [{ speechRepeatCount: 1 }, false, false],
    [{ speechRepeatCount: 1 }, undefined, true],
    [{ speechRepeatCount: 0 }, true, false],
    [{ speechRepeatCount: 0.5 }, true, false],
    [null, true, false],
  ];
  for (const [alert, sound, expected] of cases) assert.equal(shouldPlayAlertAudio(alert, sound), expected, JSON.stringify([alert, sound]));
});
