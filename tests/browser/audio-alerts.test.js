// Alerts in the console page, with the page's audio context, speech engine
// and utterances replaced by recording fakes before the page starts (headless
// Chromium has neither voices nor an audio device).
import { test } from "node:test";
import assert from "node:assert/strict";
import { useConsoleSuite, inOrigin, openConsole } from "./console-harness.js";

const bed = useConsoleSuite();
const fresh = (t) => bed.fresh(t);

function installAudioFakes() {
  const log = [];
  window.__audioLog = log;
  class FakeAudioContext {
    constructor() {
      this.state = "suspended";
      this.currentTime = 0;
      this.destination = {};
      log.push({ kind: "context" });
    }
    resume() {
      this.state = "running";
      log.push({ kind: "resume" });
      return Promise.resolve();
    }
    createOscillator() {
      const tone = { kind: "tone" };
      log.push(tone);
      return { frequency: { setValueAtTime: (value) => (tone.frequency ??= value) }, connect() {}, start() {}, stop() {} };
    }
    createGain() {
      return { gain: { setValueAtTime() {}, exponentialRampToValueAtTime() {} }, connect() {} };
    }
  }
  const voices = [{ name: "English", lang: "en-US" }, { name: "Mandarin", lang: "zh-CN" }];
  window.AudioContext = FakeAudioContext;
  window.SpeechSynthesisUtterance = class {
    constructor(text) {
      this.text = text;
    }
  };
  Object.defineProperty(window, "speechSynthesis", {
    configurable: true,
    value: {
      getVoices: () => voices,
      speak(utterance) {
        log.push({ kind: "speech", text: utterance.text, lang: utterance.lang, voice: utterance.voice?.name });
        setTimeout(() => utterance.onend?.(), 20);
      },
      cancel() {},
    },
  });
}

// A workspace with an alert of just now, one of three minutes ago and a
// confirmed order on the platform page of just now.
function seedAlerts() {
  return Promise.all([import("/core/workspace.js"), import("/core/profile-store.js")]).then(
    async ([{ createUnifiedState }, { IndexedDbStorage, ProfileStore }]) => {
      const state = createUnifiedState({ profileId: "page-new-home" });
      const at = (ms) => new Date(Date.now() - ms).toISOString();
      const alert = (id, time) => ({
        id, time, level: "warning", type: "ladder-failure", title: "阶梯爆掉", detail: `${id} 已到末级`,
        pattern: "ladder", speechText: `${id}爆掉了`, speechRepeatCount: 1, executionMode: "dry-run",
      });
      state.offline.alerts = [alert("甲", at(1000)), alert("乙", at(180_000))];
      state.events = [{ type: "dispatch", source: "remote-page", sound: "success", status: "confirmed", time: at(500), issue: "101", strategyId: "a", detail: "ok" }];
      await new ProfileStore({ storage: new IndexedDbStorage(), appKey: "zarn-unified-desktop-v1:main" }).save(state);
    },
  );
}

const audioLog = (page) => page.evaluate(() => window.__audioLog);

test("at entry a recent stored alert is toned and spoken in a Chinese voice but not toasted again; an old one stays silent; a live order tones", async (t) => {
  const context = await fresh(t);
  await inOrigin(context, bed.server, seedAlerts);
  await context.addInitScript(installAudioFakes);
  const view = await openConsole(context, bed.server);
  await view.enter();
  const { page } = view;
  await page.waitForFunction(() => window.__audioLog.filter((entry) => entry.kind === "tone").length === 6);
  assert.equal((await view.toasts()).some((toast) => toast.text.includes("甲")), false, "toasted when it was raised, not again at entry");
  const log = await audioLog(page);
  assert.deepEqual(log.filter((entry) => entry.kind === "tone").map((entry) => entry.frequency), [740, 560, 390, 880, 880, 880]);
  assert.deepEqual(log.filter((entry) => entry.kind === "speech"), [{ kind: "speech", text: "甲爆掉了", lang: "zh-CN", voice: "Mandarin" }]);
  assert.equal((await view.toasts()).some((toast) => toast.text.includes("乙")), false);
});

test("the sound switch: off is silent, on confirms by voice; error alarms speak the error once in a while", async (t) => {
  const context = await fresh(t);
  await context.addInitScript(installAudioFakes);
  const view = await openConsole(context, bed.server);
  await view.enter();
  const { page } = view;
  await page.click("#sound-toggle-button");
  await view.waitForToast("声音提醒已关闭", "success");
  assert.equal(await page.textContent("#sound-toggle-label"), "声音：关");
  await page.click("#sound-toggle-button");
  await view.waitForToast("声音提醒已开启", "success");
  await page.waitForFunction(() => window.__audioLog.some((entry) => entry.kind === "speech"));
  let log = await audioLog(page);
  assert.ok(log.some((entry) => entry.kind === "resume"), "the click unlocks audio");
  assert.deepEqual(log.filter((entry) => entry.kind === "speech").map((entry) => entry.text), ["声音提醒已开启"]);

  // two failing imports in a row: two error toasts, one alarm
  await page.click("#tab-settings");
  for (const name of ["a.json", "b.json"]) {
    await page.setInputFiles("#import-config-input", { name, mimeType: "application/json", buffer: Buffer.from("{") });
  }
  await page.waitForFunction(() => document.querySelectorAll("#toast-stack .toast.error").length >= 1);
  await page.waitForFunction(() => window.__audioLog.filter((entry) => entry.kind === "speech").length === 2);
  await page.waitForTimeout(200);
  log = await audioLog(page);
  const spoken = log.filter((entry) => entry.kind === "speech").map((entry) => entry.text);
  assert.equal(spoken.length, 2);
  assert.match(spoken[1], /^异常提醒，导入失败：/);
});
