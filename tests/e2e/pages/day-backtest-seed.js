// Placed into the console window by the backtest leg of a user's day: stores
// the main window's page-new-home workspace with one three-digit strategy
// before the user enters (see seedMainWorkspace), so there is a strategy to
// backtest. It presses nothing.
import(new URL("/e2e/console-probe-kit.js", location.href).href).then((kit) =>
  kit.seedMainWorkspace([
    {
      id: "day-backtest",
      name: "三定试算",
      type: "custom-set",
      play: "three",
      position: 0,
      codes: ["123"],
      baseStake: 1,
      ladder: [1],
      onLadderEnd: "reset",
    },
  ]),
).catch((error) => {
  window.webkit.messageHandlers.zarnTestReport.postMessage(JSON.stringify({ probe: "error", message: String(error?.message ?? error) }));
});
