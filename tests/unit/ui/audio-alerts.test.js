// The alert player with recording fakes of the page's audio and speech.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createAlertAudioPlayer } from "../../../src/ui/audio-alerts.js";

function fakeAudio(log) {
  const param = (record, key) => ({
    setValueAtTime(value) {
      record[key] ??= value;
    },
    exponentialRampToValueAtTime(value) {
      record.peak = Math.max(record.peak ?? 0, value);
    },
  });
  return {
    state: "running",
    currentTime: 10,
    destination: {},
    createOscillator() {
      const record = { kind: "tone" };
      log.push(record);
      return { frequency: param(record, "frequency"), connect() {}, start: (at) => (record.start = at), stop: (at) => (record.stop = at) };
    },
    createGain() {
      const gain = {};
      const last = log.at(-1);
      return { gain: param(gain, "floor"), connect() { last.volume = gain.peak; } };
    },
  };
}

// A speech engine whose utterances end when the test says so (or at once).
function fakeSpeech(log, { endAtOnce = true, voices = [] } = {}) {
  const open = [];
  return {
    open,
    getVoices: () => voices,
    speak(utterance) {
      log.push({ kind: "speech", text: utterance.text, lang: utterance.lang, voice: utterance.voice?.name ?? null });
      if (endAtOnce) setTimeout(() => utterance.onend?.(), 1);
      else open.push(utterance);
    },
    cancel() {
      log.push({ kind: "cancel" });
    },
  };
}

function player(log, speechOptions, extra = {}) {
  const speech = fakeSpeech(log, speechOptions);
  return {
    speech,
    player: createAlertAudioPlayer({
      audioContextFactory: () => fakeAudio(log),
      speech,
      utteranceFactory: (text) => ({ text }),
      ...extra,
    }),
  };
}

const tones = (log) => log.filter((entry) => entry.kind === "tone").map((entry) => [entry.frequency, +(entry.start - 10).toFixed(2), entry.volume]);
const spoken = (log) => log.filter((entry) => entry.kind === "speech").map((entry) => entry.text);

test("a ladder failure plays its three falling tones, then says the text once in a Chinese voice", async () => {
  const log = [];
  const voices = [{ name: "en", lang: "en-US" }, { name: "zh", lang: "zh-TW" }, { name: "mandarin", lang: "ZH-cn" }];
  const { player: p } = player(log, { voices });
  const outcome = await p.play({ sound: "ladder", detail: "甲 已爆", speechText: "甲爆掉了", speechRepeatCount: 1 });
  assert.deepEqual(outcome, { ok: true });
  assert.deepEqual(tones(log), [[740, 0.03, 0.12], [560, 0.23, 0.12], [390, 0.43, 0.12]]);
  assert.deepEqual(log.filter((entry) => entry.kind === "speech"), [{ kind: "speech", text: "甲爆掉了", lang: "zh-CN", voice: "mandarin" }]);
});

test("patterns and repeat counts", async () => {
  const cases = [
    [{ pattern: "balance", speechText: "余额", speechRepeatCount: 1 }, [[330, 0.03, 0.16], [330, 0.19, 0.16], [220, 0.35, 0.16], [220, 0.53, 0.16]], 1],
    [{ pattern: "unknown", speechText: "x", speechRepeatCount: 9 }, [[880, 0.03, 0.12], [880, 0.21, 0.12], [880, 0.39, 0.12]], 5],
    [{ pattern: "streak", speechText: "x", speechRepeatCount: -1 }, [], 0],
    [{ pattern: "streak", speechText: "x" }, [], 0],
  ];
  for (const [alert, expectedTones, times] of cases) {
    const log = [];
    const { player: p } = player(log);
    const outcome = await p.play(alert);
    assert.deepEqual(tones(log), expectedTones, JSON.stringify(alert));
    assert.equal(spoken(log).length, times, JSON.stringify(alert));
    assert.deepEqual(outcome, times ? { ok: true } : { skipped: true });
  }
  const log = [];
  const { player: p } = player(log);
  assert.deepEqual(await p.play({ speechText: "x", speechRepeatCount: 1 }, false), { skipped: true });
  await p.play({ title: "只有标题", speechRepeatCount: 1 });
  await p.play({ speechRepeatCount: 1 });
  assert.deepEqual(spoken(log), ["只有标题", "请检查当前运行状态"]);
});

test("bet results: live confirmed and failed orders sound, nothing else does, never with speech", async () => {
  const cases = [
    [{ executionMode: "live", status: "confirmed" }, true, { ok: true, pattern: "streak" }],
    [{ executionMode: "live", status: "failed" }, true, { ok: true, pattern: "ladder" }],
    [{ executionMode: "dry-run", status: "confirmed" }, true, { skipped: true }],
    [{ executionMode: "live", status: "pending" }, true, { skipped: true }],
    [{ executionMode: "live", status: "confirmed" }, false, { skipped: true }],
  ];
  for (const [result, sound, expected] of cases) {
    const log = [];
    const { player: p } = player(log);
    assert.deepEqual(await p.playBetResult(result, sound), expected, JSON.stringify([result, sound]));
    assert.equal(tones(log).length, expected.ok ? 3 : 0);
    assert.equal(spoken(log).length, 0);
  }
});

test("one queue: the second alert starts only after the first one's speech ended", async () => {
  const log = [];
  const { player: p, speech } = player(log, { endAtOnce: false });
  const first = p.play({ speechText: "一", speechRepeatCount: 1 });
  const second = p.play({ speechText: "二", speechRepeatCount: 1 });
  const bet = p.playBetResult({ executionMode: "live", status: "confirmed" });
  await new Promise((resolve) => setTimeout(resolve, 30));
  assert.deepEqual(spoken(log), ["一"]);
  assert.equal(tones(log).length, 3, "only the first pattern is scheduled");
  speech.open.shift().onend();
  await first;
  await new Promise((resolve) => setTimeout(resolve, 30));
  assert.deepEqual(spoken(log), ["一", "二"]);
  speech.open.shift().onerror();
  assert.deepEqual(await second, { ok: true });
  assert.deepEqual(await bet, { ok: true, pattern: "streak" });
  assert.equal(tones(log).length, 9);
});

test("a speech that never ends is given up after its time-out and the queue goes on", async () => {
  const log = [];
  const { player: p } = player(log, { endAtOnce: false }, { timeoutFor: () => 40 });
  const started = Date.now();
  await p.play({ speechText: "卡住", speechRepeatCount: 2 });
  await p.play({ speechText: "下一条", speechRepeatCount: 1 });
  assert.deepEqual(spoken(log), ["卡住", "卡住", "下一条"]);
  assert.equal(log.filter((entry) => entry.kind === "cancel").length, 3);
  assert.ok(Date.now() - started >= 100);
});

test("no audio, no speech, throwing engines: alerts still finish and unlock never fails", async () => {
  const throwing = createAlertAudioPlayer({
    audioContextFactory: () => {
      throw new Error("no audio");
    },
    speech: { speak() { throw new Error("broken"); }, getVoices() { throw new Error("broken"); } },
    utteranceFactory: (text) => ({ text }),
  });
  assert.deepEqual(await throwing.play({ speechText: "x", speechRepeatCount: 3 }), { ok: true });
  throwing.unlock();
  const silent = createAlertAudioPlayer({ audioContextFactory: () => fakeAudio([]), speech: null });
  assert.deepEqual(await silent.play({ speechText: "x", speechRepeatCount: 1 }), { ok: true });
  silent.unlock();
});

test("a suspended audio context is resumed before the tones; one that never resumes does not hold them up", async () => {
  const log = [];
  const audio = { ...fakeAudio(log), state: "suspended", resumed: 0, resume() { this.resumed += 1; return new Promise(() => {}); } };
  const p = createAlertAudioPlayer({ audioContextFactory: () => audio, speech: null });
  p.unlock();
  assert.equal(audio.resumed, 1);
  await p.play({ speechText: "x", speechRepeatCount: 1 });
  assert.equal(audio.resumed, 2);
  assert.equal(tones(log).length, 3);
});
