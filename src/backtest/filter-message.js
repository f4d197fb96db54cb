// The message the embedded number filter sends to the console that frames it.

export const FILTER_RESULT_TYPE = "zarn:backtest-filter-result";

export function filterOutputOf(play, pair) {
  return {
    play: play === "two" ? "two" : "three",
    pair: pair === "cross" || pair === "back" ? pair : "front",
  };
}

// {type, candidateCount, codes (distinct, ascending), play, pair}
export function filterResultMessage(codes, output) {
  const { play, pair } = filterOutputOf(output?.play, output?.pair);
  const list = [...new Set((Array.isArray(codes) ? codes : []).map(String))].sort();
  return { type: FILTER_RESULT_TYPE, candidateCount: list.length, codes: list, play, pair };
}

// Posts to the framing window only, addressed to this page's own origin so
// that no other document can read the codes. False when the page is not framed.
export function postFilterResult(win, message) {
  if (!win || win.parent === win || !win.parent) return false;
  win.parent.postMessage(message, win.location.origin);
  return true;
}
