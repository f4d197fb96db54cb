// The speech shim of the native host with the console's alert player on top,
// against a fake host channel.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";
import { createAlertAudioPlayer } from "../../../src/ui/audio-alerts.js";

// Values made inside the page's realm, as plain values of this one.
const plain = (value) => JSON.parse(JSON.stringify(value));

const source = readFileSync(new URL("../../../native/src/host/speech-shim.js", import.meta.url), "utf8");

// A page with the shim; `answer(message)` gives the host's answer to each
// posted message (a promise).
function loadPage(answer, { withChannel = true } = {}) {
  const posted = [];
  const window = { speechSynthesis: "engine of the web view" };
  if (withChannel) {
    window.webkit = { messageHandlers: { zarnSpeech: { postMessage: (message) => (posted.push(message), answer(message)) } } };
  }
  vm.runInContext(source, vm.createContext({ window, EventTarget, Event, TypeError }));
  const player = createAlertAudioPlayer({
    audioContextFactory: () => {
      throw new Error("no audio here");
    },
    speech: window.speechSynthesis,
    utteranceFactory: (text) => new window.SpeechSynthesisUtterance(text),
    timeoutFor: () => 100,
  });
  return { window, posted, player };
}

test("without the host's speech channel the page keeps its own engine", () => {
  assert.equal(loadPage(() => Promise.resolve(true), { withChannel: false }).window.speechSynthesis, "engine of the web view");
});

test("alerts are spoken through the host in its Mandarin voice, one after another", async () => {
  const pending = [];
  const page = loadPage(() => new Promise((resolve, reject) => pending.push({ resolve, reject })));
  assert.deepEqual(plain(page.window.speechSynthesis.getVoices().map((voice) => [voice.lang, voice.name])), [["zh-CN", "espeak-ng 普通话"]]);
  const first = page.player.play({ speechText: "甲爆掉了", speechRepeatCount: 2 });
  const second = page.player.play({ speechText: "异常提醒，保存失败", speechRepeatCount: 1 });
  await new Promise((resolve) => setTimeout(resolve, 10));
  assert.deepEqual(plain(page.posted), [{ op: "speak", text: "甲爆掉了" }]);
  assert.equal(page.window.speechSynthesis.speaking, true);
  pending.shift().resolve(true);
  await new Promise((resolve) => setTimeout(resolve, 10));
  pending.shift().reject("语音播报失败");
  await first;
  await new Promise((resolve) => setTimeout(resolve, 10));
  pending.shift().resolve(true);
  await second;
  assert.deepEqual(page.posted.map((message) => message.text), ["甲爆掉了", "甲爆掉了", "异常提醒，保存失败"]);
  assert.equal(page.window.speechSynthesis.speaking, false);
});

test("a host that never answers: the alert queue's time-out cancels the speech on the host and goes on", async () => {
  const page = loadPage((message) => (message.op === "cancel" ? Promise.resolve(true) : new Promise(() => {})));
  await page.player.play({ speechText: "卡住", speechRepeatCount: 1 });
  await page.player.play({ speechText: "下一条", speechRepeatCount: 1 });
  assert.deepEqual(plain(page.posted), [{ op: "speak", text: "卡住" }, { op: "cancel" }, { op: "speak", text: "下一条" }, { op: "cancel" }]);
});

test("utterance events: start, then end or error, through handlers and listeners", async () => {
  const page = loadPage((message) => (message.text === "坏" ? Promise.reject("语音播报失败") : Promise.resolve(true)));
  const seen = [];
  for (const text of ["好", "坏"]) {
    const utterance = new page.window.SpeechSynthesisUtterance(text);
    utterance.onstart = () => seen.push(`${text} start`);
    utterance.addEventListener("end", () => seen.push(`${text} end`));
    utterance.onerror = (event) => seen.push(`${text} ${event.error}`);
    page.window.speechSynthesis.speak(utterance);
  }
  await new Promise((resolve) => setTimeout(resolve, 10));
  assert.deepEqual(seen, ["好 start", "好 end", "坏 start", "坏 synthesis-failed"]);
  assert.throws(() => page.window.speechSynthesis.speak({ text: "x" }), TypeError);
});
