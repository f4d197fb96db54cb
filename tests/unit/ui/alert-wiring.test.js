// Which alerts and bet results the console plays, with the page's audio and
// speech replaced by recording fakes.
import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import {
  ERROR_ALARM_INTERVAL_MS,
  announceBackgroundAlerts,
  onBackgroundSnapshot,
  onControllerError,
  playBetResultSounds,
  renderNewAlerts,
} from "../../../src/ui/audio-alerts.js";

const played = [];

class FakeAudioContext {
  state = "running";
  currentTime = 0;
  destination = {};
  createOscillator() {
    const tone = { frequency: null };
    played.push({ tone });
    return { frequency: { setValueAtTime: (value) => (tone.frequency ??= value) }, connect() {}, start() {}, stop() {} };
  }
  createGain() {
    return { gain: { setValueAtTime() {}, exponentialRampToValueAtTime() {} }, connect() {} };
  }
}
globalThis.AudioContext = FakeAudioContext;
globalThis.SpeechSynthesisUtterance = class {
  constructor(text) {
    this.text = text;
  }
};
globalThis.speechSynthesis = {
  getVoices: () => [{ name: "cmn", lang: "zh-CN" }],
  speak(utterance) {
    played.push({ said: utterance.text });
    setTimeout(() => utterance.onend(), 0);
  },
};

beforeEach(() => {
  played.length = 0;
});

// Waits until the page's queue has played everything handed to it (fake
// speech ends on the next turn; a busy machine gets some slack).
const settled = () => new Promise((resolve) => setTimeout(resolve, 200));
const spoken = () => played.filter((entry) => entry.said).map((entry) => entry.said);
const tones = () => played.filter((entry) => entry.tone).map((entry) => entry.tone.frequency);

function fakeCtx(overrides = {}) {
  const toasts = [];
  return { toasts, soundEnabled: true, profileId: "page-3", toast: (text, level) => toasts.push([level, text]), ...overrides };
}

const ago = (ms) => new Date(Date.now() - ms).toISOString();
const alert = (id, time, extra = {}) => ({ id, time, type: "ladder-failure", level: "warning", title: `标题${id}`, detail: `详情${id}`, speechText: `说${id}`, speechRepeatCount: 1, pattern: "ladder", ...extra });

test("new alerts of the active workspace: the newest ten, oldest first, each once, silent after two minutes", async () => {
  const alerts = [
    alert("new", ago(1_000), { level: "error" }),
    alert("mid", ago(60_000), { title: "" }),
    alert("old", ago(180_000)),
    alert("untimed", "not a time"),
    ...Array.from({ length: 8 }, (_, index) => alert(`x${index}`, ago(2_000), { speechRepeatCount: 0 })),
  ];
  const ctx = fakeCtx({ appState: { offline: { alerts } } });
  renderNewAlerts(ctx);
  renderNewAlerts(ctx);
  await settled();
  assert.deepEqual(ctx.toasts, [
    ...[5, 4, 3, 2, 1, 0].map((index) => ["warning", `标题x${index}：详情x${index}`]),
    ["warning", "提醒：详情mid"],
    ["error", "标题new：详情new"],
  ]);
  assert.deepEqual(spoken(), ["说mid", "说new"], "alerts without a repeat count are toasted but silent");
  assert.deepEqual(tones(), [740, 560, 390, 740, 560, 390]);
  assert.equal(ctx.alertMemory.shownAlertIds.size, 10);
  assert.ok(!ctx.alertMemory.shownAlertIds.has("x7"), "only the newest ten are read");

  // with sound off the toast is still shown
  const quiet = fakeCtx({ soundEnabled: false, appState: { offline: { alerts: [alert("q", ago(0))] } } });
  renderNewAlerts(quiet);
  await settled();
  assert.deepEqual(quiet.toasts, [["warning", "标题q：详情q"]]);
  assert.deepEqual(spoken(), ["说mid", "说new"]);
});

test("background alerts: sound and speech only, in their own mode, shared ids with the active profile", async () => {
  const handed = [];
  const recorder = { play: (alert, sound) => (handed.push([alert.id, alert.executionMode, sound]), Promise.resolve({ ok: true })) };
  const ctx = fakeCtx({ alertPlayer: recorder, appState: { offline: { alerts: [alert("shared", ago(0))] } } });
  renderNewAlerts(ctx);
  const background = {
    offline: {
      alerts: [
        alert("b2", ago(0), { executionMode: "dry-run" }),
        alert("b1", ago(0), { executionMode: "live" }),
        alert("shared", ago(0)),
        alert("b0", ago(200_000)),
      ],
    },
  };
  announceBackgroundAlerts(ctx, background);
  announceBackgroundAlerts(ctx, background);
  assert.deepEqual(handed, [
    ["shared", undefined, true],
    ["b2", "dry-run", true],
    ["b1", "live", true],
  ]);
  assert.deepEqual(ctx.toasts.length, 1, "no toast for a background profile");
});

test("a background snapshot: that workspace's new alerts spoken, its new orders toned under its own profile", async () => {
  const handed = [];
  const recorder = {
    play: (alert) => (handed.push(["alert", alert.id, alert.executionMode]), Promise.resolve({ ok: true })),
    playBetResult: (result) => (handed.push(["order", result.status]), Promise.resolve({ ok: true })),
  };
  const ctx = fakeCtx({ alertPlayer: recorder });
  const time = ago(0);
  const state = {
    offline: { alerts: [alert("bg", time, { executionMode: "dry-run" })] },
    events: [{ source: "remote-page", sound: "fail", status: "failed", time, issue: "7", strategyId: "a" }],
  };
  onBackgroundSnapshot(ctx, { profileId: "page-4", controller: { state } });
  onBackgroundSnapshot(ctx, { profileId: "page-4", controller: { state } });
  onBackgroundSnapshot(ctx, { profileId: "page-5", controller: null });
  assert.deepEqual(handed, [["alert", "bg", "dry-run"], ["order", "failed"]]);
  assert.ok(ctx.alertMemory.shownBetSoundIds.has(`page-4:${time}:7:a:fail`));
  assert.deepEqual(ctx.toasts, []);
});

test("bet results: live page orders confirmed or failed, keyed by profile, time, issue, strategy and sound", async () => {
  const now = ago(0);
  const event = (extra) => ({ source: "remote-page", sound: "success", status: "confirmed", time: now, issue: "101", strategyId: "a", ...extra });
  const state = {
    profileId: "page-2",
    events: [
      event({}),
      event({ sound: "fail", status: "failed", strategyId: "b" }),
      event({ source: "local-mock" }),
      event({ status: "pending" }),
      event({ strategyId: "c", time: ago(200_000) }),
    ],
  };
  const ctx = fakeCtx();
  playBetResultSounds(ctx, state);
  playBetResultSounds(ctx, state);
  await settled();
  assert.deepEqual(tones(), [740, 560, 390, 880, 880, 880]);
  assert.deepEqual(spoken(), []);
  assert.ok(ctx.alertMemory.shownBetSoundIds.has(`page-2:${now}:101:a:success`));
  assert.equal(ctx.alertMemory.shownBetSoundIds.size, 3, "the old one is recorded and stays silent");
  playBetResultSounds(ctx, state, "page-5");
  await settled();
  assert.equal(tones().length, 12, "the same events of another profile sound again");
});

test("error alarms are rate-limited; the speech names the error", async (t) => {
  t.mock.timers.enable({ apis: ["Date"], now: 1_000_000 });
  const ctx = fakeCtx();
  onControllerError(ctx, "保存失败");
  onControllerError(ctx, "另一个错误");
  t.mock.timers.tick(ERROR_ALARM_INTERVAL_MS);
  onControllerError(ctx, "第三个错误");
  t.mock.timers.reset();
  // the page's queue speaks one text after the other
  for (let waited = 0; spoken().length < 2 && waited < 2000; waited += 10) await new Promise((resolve) => setTimeout(resolve, 10));
  await settled();
  assert.deepEqual(spoken(), ["异常提醒，保存失败", "异常提醒，第三个错误"]);
});
