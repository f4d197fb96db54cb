// The update monitor's state machine: checks an update source now and every
// few hours, remembers a version the user put off, and installs a found
// version with progress. It reports every state through onState and knows
// nothing of the page.

import { APP_BUILD_VERSION } from "../shared/version.js";
import {
  DEFERRED_KEY,
  UPDATE_CHECK_INTERVAL_MS,
  normalizeUpdateMetadata,
  normalizeVersionText,
  shouldPromptForUpdate,
} from "../shared/update.js";
import { toText } from "../shared/parser.js";
import { errorText, isObject } from "../shared/values.js";

const firstText = (...values) => values.map(toText).find((text) => text !== "") ?? "";

function pageStorage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

// The release record of a candidate: its own fields, then everything the
// raw answer says, then its address and signature.
function releaseOf(candidate) {
  const raw = isObject(candidate.rawJson) ? candidate.rawJson : {};
  return normalizeUpdateMetadata(
    {
      version: candidate.version,
      notes: firstText(candidate.body, candidate.notes, raw.notes),
      pub_date: firstText(candidate.date, raw.pub_date),
      ...raw,
      url: firstText(candidate.downloadUrl, raw.url),
      signature: firstText(candidate.signature, raw.signature),
    },
    { requireSignature: false },
  );
}

export function createUpdateController({
  currentVersion = APP_BUILD_VERSION,
  updater = null,
  relaunch = () => {},
  storage = pageStorage(),
  intervalMs = UPDATE_CHECK_INTERVAL_MS,
  setIntervalFn = globalThis.setInterval,
  clearIntervalFn = globalThis.clearInterval,
  onAvailable = () => {},
  onState = () => {},
} = {}) {
  let checking = false;
  let timer = null;
  let currentUpdate = null;
  let currentRelease = null;

  const report = (status, extra = {}) =>
    onState({ status, currentVersion, update: currentUpdate, canContinue: true, ...extra });

  function deferredVersion() {
    try {
      return toText(storage?.getItem(DEFERRED_KEY));
    } catch {
      return "";
    }
  }

  async function check() {
    if (checking || typeof updater?.check !== "function") return { status: "unavailable", currentVersion };
    checking = true;
    report("checking");
    try {
      const candidate = await updater.check();
      if (!candidate) {
        currentUpdate = null;
        currentRelease = null;
        report("current");
        return { status: "current" };
      }
      const release = releaseOf(candidate);
      currentUpdate = candidate;
      currentRelease = release;
      if (!shouldPromptForUpdate(release.version, currentVersion, deferredVersion())) {
        report("deferred", { release });
        return { status: "deferred" };
      }
      report("available", { release });
      onAvailable(release, candidate);
      return { status: "available", release };
    } catch (error) {
      const message = errorText(error);
      report("failed", { error: message, stage: "check" });
      return { status: "failed", error: message };
    } finally {
      checking = false;
    }
  }

  async function start() {
    await check();
    if (timer === null && intervalMs > 0 && typeof setIntervalFn === "function") {
      timer = setIntervalFn(() => {
        check();
      }, intervalMs);
    }
  }

  function defer(version = currentRelease?.version) {
    const normalized = normalizeVersionText(version);
    if (normalized) {
      try {
        storage?.setItem(DEFERRED_KEY, normalized);
      } catch {
        // without storage the choice lasts until the page reloads
      }
    }
    if (currentRelease) report("deferred", { release: currentRelease });
  }

  async function install() {
    const candidate = currentUpdate;
    if (typeof candidate?.downloadAndInstall !== "function") throw new Error("当前没有可安装的更新");
    const release = currentRelease;
    report("installing", { release, progress: 0 });
    let total = 0;
    let received = 0;
    try {
      await candidate.downloadAndInstall((event) => {
        if (event?.event === "Started") {
          total = Number(event.data?.contentLength) || 0;
        } else if (event?.event === "Progress") {
          received += Number(event.data?.chunkLength) || 0;
          // 100 % only once the installer has been handed over.
          report("installing", { release, progress: total > 0 ? Math.min(99, (received / total) * 100) : 0 });
        }
      });
    } catch (error) {
      report("failed", { release, error: errorText(error), stage: "install", canContinue: true });
      throw error instanceof Error ? error : new Error(errorText(error));
    }
    report("installed", { release, progress: 100 });
    await relaunch();
  }

  function stop() {
    if (timer !== null && typeof clearIntervalFn === "function") clearIntervalFn(timer);
    timer = null;
  }

  return {
    start,
    check,
    defer,
    install,
    stop,
    get currentUpdate() {
      return currentUpdate;
    },
    get currentRelease() {
      return currentRelease;
    },
  };
}
