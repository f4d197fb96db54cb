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

// A page that has shown the workspace once, before the alerts of a test
// arrive: what it held then is not news.
function fakeCtx(overrides = {}) {
  const toasts = [];
  const ctx = { toasts, soundEnabled: true, profileId: "page-3", toast: (text, level) => toasts.push([level, text]), appState: { offline: { alerts: [] } } };
  renderNewAlerts(ctx);
  return Object.assign(ctx, overrides);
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

test("alerts a workspace already held when the page first shows it are not toasted again; recent ones still sound", async () => {
  const ctx = { toasts: [], soundEnabled: true, profileId: "page-3", appState: { offline: { alerts: [alert("stored", ago(30_000)), alert("older", ago(180_000))] } } };
  ctx.toast = (text, level) => ctx.toasts.push([level, text]);
  renderNewAlerts(ctx);
  await settled();
  assert.deepEqual(ctx.toasts, []);
  assert.deepEqual(spoken(), ["说stored"], "the last two minutes sound once more after a reload");
  ctx.appState = { offline: { alerts: [alert("fresh", ago(0)), ...ctx.appState.offline.alerts] } };
  renderNewAlerts(ctx);
  assert.deepEqual(ctx.toasts, [["warning", "标题fresh：详情fresh"]], "what arrives later is news");
  // another workspace shown in this page for the first time: the same
  ctx.appState = { profileId: "page-4", offline: { alerts: [alert("elsewhere", ago(1_000))] } };
  renderNewAlerts(ctx);
  assert.equal(ctx.toasts.length, 1);
  await settled();
});

test("a consecutive-loss reminder is shown once per streak, not at every draw", async () => {
  const reminder = (issue, strategyId, losses) =>
    alert(`${strategyId}-${issue}`, ago(0), { type: "consecutive-loss-alert", strategyId, issue, title: "", detail: `甲 已连续未中 ${losses} 次`, speechText: `连续未中提醒。甲，已连续未中${losses}次。` });
  const ctx = fakeCtx();
  const draws = [[reminder("101", "a", 3)], [reminder("102", "a", 4), reminder("102", "b", 3)], [reminder("103", "a", 5)], [reminder("110", "a", 3)]];
  for (const arriving of draws) {
    ctx.appState = { offline: { alerts: [...arriving, ...ctx.appState.offline.alerts] } };
    renderNewAlerts(ctx);
  }
  await settled();
  assert.deepEqual(ctx.toasts.map(([, text]) => text), ["提醒：甲 已连续未中 3 次", "提醒：甲 已连续未中 3 次", "提醒：甲 已连续未中 3 次"], "a, b, then a's new streak after a hit");
  assert.deepEqual(spoken(), Array(3).fill("连续未中提醒。甲，已连续未中3次。"));
});

test("a new streak is reminded of even when it starts above the last streak's count", async () => {
  const reminder = (issue, losses) =>
    alert(`a-${issue}`, ago(0), { type: "consecutive-loss-alert", strategyId: "a", issue, title: "", detail: `甲 已连续未中 ${losses} 次`, speechText: "" });
  const ctx = fakeCtx();
  // a streak reminded at 3 to 5, a hit, the user raises the threshold to 6 (or 8)
  const draws = [[reminder("101", 3)], [reminder("102", 4)], [reminder("103", 5)], [reminder("110", 6)], [reminder("111", 7)], [reminder("130", 8)]];
  for (const arriving of draws) {
    ctx.appState = { offline: { alerts: [...arriving, ...ctx.appState.offline.alerts] } };
    renderNewAlerts(ctx);
  }
  await settled();
  assert.deepEqual(ctx.toasts.map(([, text]) => text), ["提醒：甲 已连续未中 3 次", "提醒：甲 已连续未中 6 次", "提醒：甲 已连续未中 8 次"]);
});
