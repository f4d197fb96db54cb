// Audible alerts: short tone patterns made in the page and Chinese alert
// texts spoken by the page's speech synthesis, all through one queue so that
// alerts of several profiles never talk over each other.
//
// The player reads the page's own AudioContext, speechSynthesis and
// SpeechSynthesisUtterance when it first needs them (in the desktop program
// the host places a Chinese voice behind speechSynthesis; tests place fakes).
//
// Screen wiring: new alerts of the active workspace are toasted and played on
// render; confirmed or failed live bets play their tone; after each snapshot
// of a background workspace (onBackgroundSnapshot) its alerts are spoken and
// its orders toned.
import { normalizeSpeechRepeatCount, shouldPlayAlertAudio } from "../shared/alert-policy.js";
import { isImmediateNextIssue } from "../shared/issue.js";
import { isObject, listOf, textOf } from "../shared/values.js";

// Tones of each pattern: [frequency in Hz, offset in seconds].
export const PATTERNS = Object.freeze({
  ladder: [[740, 0], [560, 0.2], [390, 0.4]],
  streak: [[880, 0], [880, 0.18], [880, 0.36]],
  balance: [[330, 0], [330, 0.16], [220, 0.32], [220, 0.5]],
});
const TONE_SECONDS = 0.12;
const DEFAULT_SPEECH = "请检查当前运行状态";

// Speech engines do not always report the end of an utterance; a text that
// has not ended by then is given up, so the queue moves on.
export function speechTimeoutMs(text) {
  return Math.min(30_000, 4_000 + 400 * String(text).length);
}

// How long a resumed audio context may take before tones are scheduled anyway.
const RESUME_WAIT_MS = 300;

function waitAtMost(promise, ms) {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    Promise.resolve(promise).then(
      () => {
        clearTimeout(timer);
        resolve();
      },
      () => {
        clearTimeout(timer);
        resolve();
      },
    );
  });
}

export function createAlertAudioPlayer({
  audioContextFactory = () => new (globalThis.AudioContext ?? globalThis.webkitAudioContext)(),
  speech = undefined,
  utteranceFactory = (text) => new globalThis.SpeechSynthesisUtterance(text),
  timeoutFor = speechTimeoutMs,
} = {}) {
  let audioContext = null;
  let audioFailed = false;
  let queue = Promise.resolve();
  const synthesis = () => (speech === undefined ? globalThis.speechSynthesis : speech);

  function context() {
    if (audioContext || audioFailed) return audioContext;
    try {
      audioContext = audioContextFactory();
    } catch {
      audioFailed = true;
    }
    return audioContext;
  }

  function tone(audio, startAt, frequency, duration, volume) {
    const oscillator = audio.createOscillator();
    const gain = audio.createGain();
    oscillator.type = "sine";
    oscillator.frequency.setValueAtTime(frequency, startAt);
    gain.gain.setValueAtTime(0.0001, startAt);
    gain.gain.exponentialRampToValueAtTime(volume, startAt + 0.015);
    gain.gain.exponentialRampToValueAtTime(0.0001, startAt + duration);
    oscillator.connect(gain);
    gain.connect(audio.destination);
    oscillator.start(startAt);
    oscillator.stop(startAt + duration + 0.02);
  }

  // Resolves once the tones are scheduled, not when they have sounded.
  async function playPattern(name) {
    const audio = context();
    if (!audio) return;
    const key = Object.hasOwn(PATTERNS, name) ? name : "streak";
    try {
      if (audio.state === "suspended") await waitAtMost(audio.resume(), RESUME_WAIT_MS);
      const volume = key === "balance" ? 0.16 : 0.12;
      const base = audio.currentTime + 0.03;
      for (const [frequency, offset] of PATTERNS[key]) tone(audio, base + offset, frequency, TONE_SECONDS, volume);
    } catch {
      // no tones this time
    }
  }

  function chooseVoice(engine) {
    let voices = [];
    try {
      voices = listOf(engine.getVoices?.());
    } catch {
      voices = [];
    }
    const lang = (voice) => textOf(voice?.lang).toLowerCase();
    return voices.find((voice) => lang(voice).startsWith("zh-cn")) ?? voices.find((voice) => lang(voice).startsWith("zh")) ?? null;
  }

  // Resolves when the utterance ends or fails, when it has run past its
  // time-out, or at once when there is nothing to speak with.
  function speakOnce(text) {
    const engine = synthesis();
    if (!text || !engine || typeof engine.speak !== "function") return Promise.resolve();
    return new Promise((resolve) => {
      let timer = null;
      let finished = false;
      const finish = () => {
        if (finished) return;
        finished = true;
        clearTimeout(timer);
        resolve();
      };
      try {
        const utterance = utteranceFactory(text);
        utterance.lang = "zh-CN";
        utterance.rate = 1;
        utterance.pitch = 1;
        utterance.volume = 1;
        const voice = chooseVoice(engine);
        if (voice) utterance.voice = voice;
        utterance.onend = finish;
        utterance.onerror = finish;
        timer = setTimeout(() => {
          try {
            engine.cancel?.();
          } catch {
            // the engine is stuck either way
          }
          finish();
        }, timeoutFor(text));
        engine.speak(utterance);
      } catch {
        finish();
      }
    });
  }

  async function speakTimes(text, times) {
    for (let index = 0; index < times; index += 1) await speakOnce(text);
  }

  // Strictly one entry after another; a failing entry does not hold up the next.
  function enqueue(task) {
    const run = queue.then(task);
    queue = run.catch(() => {});
    return run;
  }

  function play(alert, soundEnabled = true) {
    if (!shouldPlayAlertAudio(alert, soundEnabled)) return Promise.resolve({ skipped: true });
    const pattern = textOf(alert.pattern || alert.sound) || "streak";
    const text = textOf(alert.speechText || alert.detail || alert.title) || DEFAULT_SPEECH;
    const times = normalizeSpeechRepeatCount(alert.speechRepeatCount, 0);
    return enqueue(async () => {
      await playPattern(pattern);
      await speakTimes(text, times);
      return { ok: true };
    });
  }

  function playBetResult(result, soundEnabled = true) {
    const status = result?.status;
    if (soundEnabled === false || result?.executionMode !== "live" || (status !== "confirmed" && status !== "failed")) {
      return Promise.resolve({ skipped: true });
    }
    const pattern = status === "confirmed" ? "streak" : "ladder";
    return enqueue(async () => {
      await playPattern(pattern);
      return { ok: true, pattern };
    });
  }

  function unlock() {
    try {
      const audio = context();
      if (audio?.state === "suspended") Promise.resolve(audio.resume()).catch(() => {});
    } catch {
      // ignored
    }
    try {
      synthesis()?.getVoices?.();
    } catch {
      // ignored
    }
  }

  return { play, playBetResult, unlock };
}

let pagePlayer = null;

// The one player of the page.
export function alertAudioPlayer() {
  pagePlayer ??= createAlertAudioPlayer();
  return pagePlayer;
}

// ---- wiring in the console ----

const RECENT_MS = 120_000;
// An error alarm sounds at most this often; every error is still toasted.
export const ERROR_ALARM_INTERVAL_MS = 10_000;

// The page's player, unless the console context carries its own.
function playerOf(ctx) {
  return ctx.alertPlayer ?? alertAudioPlayer();
}

// shownAlertIds: alerts handled once; enteredProfiles: workspaces whose
// stored alerts this page has taken in; lossStreaks: strategy id -> the count
// and issue of the last consecutive-loss reminder seen for it.
function alertMemory(ctx) {
  ctx.alertMemory ??= {
    shownAlertIds: new Set(),
    shownBetSoundIds: new Set(),
    lastErrorAlarmAt: -Infinity,
    enteredProfiles: new Set(),
    lossStreaks: new Map(),
  };
  return ctx.alertMemory;
}

function isRecent(time, now = Date.now()) {
  const at = Date.parse(textOf(time));
  return Number.isFinite(at) && now - at <= RECENT_MS;
}

function alertId(alert) {
  return textOf(alert.id) || [alert.type, alert.strategyId, alert.issue, alert.time].map(textOf).join("|");
}

const LOSS_COUNT = /已连续未中 (\d+) 次$/;

// A consecutive-loss reminder comes with every draw while the streak lasts:
// only its first one in this page is shown. A reminder one count higher for
// the very next issue continues that streak; any other starts a new one (a
// streak after a hit may start higher when the threshold was raised).
function continuesLossStreak(memory, alert) {
  if (alert.type !== "consecutive-loss-alert") return false;
  const count = Number(LOSS_COUNT.exec(textOf(alert.detail))?.[1]);
  if (!Number.isSafeInteger(count)) return false;
  const strategyId = textOf(alert.strategyId);
  const before = memory.lossStreaks.get(strategyId);
  memory.lossStreaks.set(strategyId, { count, issue: textOf(alert.issue) });
  return before !== undefined && count === before.count + 1 && isImmediateNextIssue(before.issue, alert.issue);
}

// Alerts of the active workspace that this page has not seen: toasted and
// played. The alerts a workspace already held when this page first showed
// it were toasted before (in this window or an earlier one): they are only
// played once more when recent.
export function renderNewAlerts(ctx) {
  const memory = alertMemory(ctx);
  const profileId = textOf(ctx.appState?.profileId ?? ctx.profileId);
  const entering = !memory.enteredProfiles.has(profileId);
  memory.enteredProfiles.add(profileId);
  const alerts = listOf(ctx.appState?.offline?.alerts).slice(0, 10).filter(isObject).reverse();
  for (const alert of alerts) {
    const id = alertId(alert);
    if (memory.shownAlertIds.has(id)) continue;
    memory.shownAlertIds.add(id);
    if (continuesLossStreak(memory, alert) || !isRecent(alert.time)) continue;
    if (!entering) ctx.toast(`${textOf(alert.title) || "提醒"}：${textOf(alert.detail)}`, alert.level === "error" ? "error" : "warning");
    playerOf(ctx).play(alert, ctx.soundEnabled);
  }
}

// Alerts of a background workspace: sound and speech only, in their own mode.
export function announceBackgroundAlerts(ctx, state) {
  const memory = alertMemory(ctx);
  for (const alert of listOf(state?.offline?.alerts).slice(0, 20).filter(isObject)) {
    const id = alertId(alert);
    if (memory.shownAlertIds.has(id)) continue;
    memory.shownAlertIds.add(id);
    if (isRecent(alert.time)) playerOf(ctx).play(alert, ctx.soundEnabled);
  }
}

// The tone of each new confirmed or failed order on a platform page.
export function playBetResultSounds(ctx, state, profileId = state?.profileId) {
  const memory = alertMemory(ctx);
  const events = listOf(state?.events)
    .slice(0, 40)
    .filter(
      (event) =>
        isObject(event) &&
        event.source === "remote-page" &&
        (event.sound === "success" || event.sound === "fail") &&
        (event.status === "confirmed" || event.status === "failed"),
    )
    .reverse();
  for (const event of events) {
    const key = [profileId, event.time, event.issue, event.strategyId, event.sound].map(textOf).join(":");
    if (memory.shownBetSoundIds.has(key)) continue;
    memory.shownBetSoundIds.add(key);
    if (!isRecent(event.time)) continue;
    playerOf(ctx).playBetResult({ executionMode: "live", status: event.status, reason: textOf(event.detail) }, ctx.soundEnabled);
  }
}

export function render(ctx) {
  renderNewAlerts(ctx);
  playBetResultSounds(ctx, ctx.appState, ctx.profileId);
}

// After a background workspace took a page snapshot: its new alerts and the
// tones of its new orders.
export function onBackgroundSnapshot(ctx, context) {
  const state = context?.controller?.state;
  if (!state) return;
  announceBackgroundAlerts(ctx, state);
  playBetResultSounds(ctx, state, context.profileId);
}

// Called only with sound on (ctx.showControllerError).
export function onControllerError(ctx, message) {
  const memory = alertMemory(ctx);
  const now = Date.now();
  if (now - memory.lastErrorAlarmAt < ERROR_ALARM_INTERVAL_MS) return;
  memory.lastErrorAlarmAt = now;
  playerOf(ctx).play(
    { type: "runtime-error", executionMode: "live", pattern: "streak", speechText: `异常提醒，${textOf(message)}`, speechRepeatCount: 1 },
    true,
  );
}

export function onAudioGesture(ctx) {
  playerOf(ctx).unlock();
}

export function onSoundSwitchedOn(ctx) {
  playerOf(ctx).play(
    { type: "sound-confirm", executionMode: "live", pattern: "streak", speechText: "声音提醒已开启", speechRepeatCount: 1 },
    true,
  );
}
