import test from "node:test";
import assert from "node:assert/strict";
import { drawEquityChart } from "../../src/ui/backtest-result-view.js";

// A canvas whose 2-d context notes the labels and the curve's first point;
// text is 6 pixels a character, about what the chart's 10-pixel font takes.
function recordingCanvas(width = 600, height = 180) {
  const drawn = { labels: [], moves: [] };
  const context = {
    setTransform() {},
    clearRect() {},
    beginPath() {},
    lineTo() {},
    stroke() {},
    moveTo(x, y) {
      drawn.moves.push({ x, y });
    },
    fillText(text, x) {
      drawn.labels.push({ text, right: x + text.length * 6 });
    },
    measureText: (text) => ({ width: text.length * 6 }),
  };
  return { canvas: { clientWidth: width, clientHeight: height, getContext: () => context }, drawn };
}

test("the value labels of the equity chart end before the grid and the curve begin, whatever their width", () => {
  for (const series of [[0, 5, -3], [0, -999_990, -1_999_980], [0, 123_456_789]]) {
    const { canvas, drawn } = recordingCanvas();
    drawEquityChart(canvas, series, 1);
    const widest = Math.max(...drawn.labels.map((label) => label.right));
    const plotLeft = Math.min(...drawn.moves.map((move) => move.x));
    assert.equal(drawn.labels.length, 5);
    assert.ok(widest < plotLeft, `${JSON.stringify(drawn.labels.map((label) => label.text))} reach ${widest}, the plot starts at ${plotLeft}`);
    assert.ok(plotLeft >= 42);
  }
});

test("the equity chart's grid lies on round steps that cover the curve, labelled with separators", () => {
  const cases = [
    // [series, grid from top to bottom]
    [[0, 29645, -56802, -143250], [50000, 0, -50000, -100000, -150000]],
    [[0, 5, -3], [10, 5, 0, -5, -10]],
    [[0, -100], [50, 0, -50, -100, -150]],
    [[0, 0], [2, 1, 0, -1, -2]],
    [[0, 123_456_789], [200_000_000, 150_000_000, 100_000_000, 50_000_000, 0]],
  ];
  for (const [series, grid] of cases) {
    const { canvas, drawn } = recordingCanvas();
    drawEquityChart(canvas, series, 1);
    assert.deepEqual(drawn.labels.map((label) => label.text), grid.map((value) => value.toLocaleString("en-US")), JSON.stringify(series));
  }
});
