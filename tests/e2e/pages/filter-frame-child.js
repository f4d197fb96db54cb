// As the embedded number filter sends its codes: to the framing window,
// addressed to this page's own origin (a page script of its own: the
// program's content policy refuses inline scripts).
parent.postMessage({ type: "zarn:backtest-filter-result", codes: ["123"], play: "three", pair: "front" }, location.origin);
