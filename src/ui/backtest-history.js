// The local draw history of the backtest: up to 100,000 draws, newest first,
// kept in IndexedDB under "zarn.draw-history.v1" (as JSON text that many
// draws take about 8 MB, more than the host's local storage holds for the
// whole console), loaded once per console document and replaced after every
// sync. One sync runs at a time; a caller that asks while one runs gets that
// one's outcome. A sync that fails keeps the pages it read. A save that
// fails leaves the history in memory and says so.
import { describeHistory, mergeHistoryDraws, HISTORY_CACHE_LIMIT } from "../shared/draw-history.js";
import { createHistoryPageFetcher, syncHistoryPages } from "../shared/history-sync.js";
import { storageFailureText } from "../core/profile-store.js";
import { DRAW_HISTORY_STORAGE_KEY } from "./backtest-state.js";

export function createBacktestHistory({ storage, fetchPage }) {
  let draws = [];
  // What describe() answers for the draws held; every render asks, and
  // sorting 100,000 draws for each would hold up the window.
  let described = null;
  let loading = null;
  let running = null;
  let saveError = "";

  function hold(list) {
    draws = list;
    described = null;
  }

  async function read() {
    try {
      hold(mergeHistoryDraws(await storage.get(DRAW_HISTORY_STORAGE_KEY), []));
    } catch {
      hold([]);
    }
  }

  async function save() {
    try {
      await storage.set(DRAW_HISTORY_STORAGE_KEY, draws.slice(0, HISTORY_CACHE_LIMIT));
      saveError = "";
    } catch (error) {
      saveError = storageFailureText(error?.cause ?? error);
    }
  }

  async function runSync({ targetCount, targetIssue, onProgress }) {
    await load();
    let result;
    try {
      result = await syncHistoryPages({
        initial: draws,
        targetCount: targetCount ?? HISTORY_CACHE_LIMIT,
        targetIssue,
        fetchPage,
        onProgress,
      });
    } catch (error) {
      // The pages read before the failure are kept, so a retry goes on
      // from them instead of starting over.
      if (Array.isArray(error?.partial?.merged)) {
        hold(error.partial.merged);
        await save();
      }
      throw error;
    }
    hold(result.merged);
    await save();
    const { fetched, count, latestIssue, earliestIssue } = result;
    return { fetched, count, latestIssue, earliestIssue, saveError };
  }

  function load() {
    loading ??= read();
    return loading;
  }

  return {
    load,
    draws: () => draws,
    describe: () => (described ??= describeHistory(draws)),
    // Why the last save failed ("" when it did not).
    saveError: () => saveError,
    syncing: () => running !== null,
    sync(options = {}) {
      if (running) return running;
      running = runSync(options).finally(() => {
        running = null;
      });
      return running;
    },
  };
}

// The page reader of the console: the back-end proxy on the server base,
// then the official and the fallback source.
export function consoleHistoryPageFetcher(serverBaseUrl) {
  return createHistoryPageFetcher({ serverBaseUrl, fetchImpl: (url, init) => globalThis.fetch(url, init) });
}
