// The page's speech synthesis in the application's own pages, placed before
// the page's scripts: the web view's engine has no Chinese voice here, so
// `speechSynthesis` and `SpeechSynthesisUtterance` speak through the host
// (espeak-ng, Mandarin). One voice, zh-CN; utterances are spoken in order,
// each one's "end" (or "error") fired when the host answers.
(() => {
  "use strict";
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zarnSpeech;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);

  const voice = Object.freeze({ name: "espeak-ng 普通话", lang: "zh-CN", voiceURI: "espeak-ng:cmn", localService: true, default: true });

  class Utterance extends EventTarget {
    constructor(text = "") {
      super();
      this.text = String(text);
      this.lang = "";
      this.voice = null;
      this.rate = 1;
      this.pitch = 1;
      this.volume = 1;
      this.onstart = null;
      this.onend = null;
      this.onerror = null;
    }
  }

  const queue = [];
  let current = null;

  function fire(utterance, type, error) {
    const event = new Event(type);
    Object.defineProperty(event, "utterance", { value: utterance });
    if (error) Object.defineProperty(event, "error", { value: error });
    const handler = utterance[`on${type}`];
    try {
      if (typeof handler === "function") handler.call(utterance, event);
    } finally {
      utterance.dispatchEvent(event);
    }
  }

  function settle(utterance, type, error) {
    if (current !== utterance) return;
    current = null;
    try {
      fire(utterance, type, error);
    } finally {
      next();
    }
  }

  function next() {
    if (current || queue.length === 0) return;
    const utterance = queue.shift();
    current = utterance;
    try {
      fire(utterance, "start");
    } catch {
      // a page handler's failure does not stop the speech
    }
    post({ op: "speak", text: utterance.text }).then(
      () => settle(utterance, "end"),
      () => settle(utterance, "error", "synthesis-failed"),
    );
  }

  const synthesis = {
    speak(utterance) {
      if (!(utterance instanceof Utterance)) throw new TypeError("speak() needs a SpeechSynthesisUtterance");
      queue.push(utterance);
      next();
    },
    cancel() {
      const dropped = queue.splice(0);
      const speaking = current;
      current = null;
      post({ op: "cancel" }).catch(() => {});
      for (const utterance of [speaking, ...dropped]) {
        if (!utterance) continue;
        try {
          fire(utterance, "error", "canceled");
        } catch {
          // go on with the others
        }
      }
    },
    pause() {},
    resume() {},
    getVoices() {
      return [voice];
    },
    get speaking() {
      return current !== null;
    },
    get pending() {
      return queue.length > 0;
    },
    get paused() {
      return false;
    },
    onvoiceschanged: null,
    addEventListener() {},
    removeEventListener() {},
  };

  Object.defineProperty(window, "speechSynthesis", { value: synthesis, configurable: true, enumerable: true });
  Object.defineProperty(window, "SpeechSynthesisUtterance", { value: Utterance, configurable: true, writable: true });
})();
