// Module worker of the console backtest: one request message in, one response
// message out with the same id. Nothing is kept between requests.

import { backtestStrategy } from "../shared/simulation.js";
import { buildBacktestPayload } from "../shared/backtest-view.js";
import { errorText } from "../shared/values.js";

function answer(message) {
  const request = message && typeof message === "object" ? message : {};
  const startedAt = performance.now();
  try {
    const result = backtestStrategy(request.strategy, request.draws, request.settings || {});
    const { summary, series, rows, numberFrequency } = buildBacktestPayload(result);
    return {
      id: request.id,
      ok: true,
      elapsedMs: performance.now() - startedAt,
      summary,
      series,
      rows,
      numberFrequency,
    };
  } catch (error) {
    return { id: request.id, ok: false, error: errorText(error, "回测失败") };
  }
}

self.addEventListener("message", (event) => {
  self.postMessage(answer(event.data));
});
