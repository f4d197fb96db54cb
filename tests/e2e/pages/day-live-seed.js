// Placed into the console window by the live leg of a user's day: stores the
// main window's page-new-home workspace with one strategy before the user
// enters (see seedMainWorkspace). It presses nothing.
import(new URL("/e2e/console-probe-kit.js", location.href).href).then((kit) =>
  kit.seedMainWorkspace([
    {
      id: "day-live",
      name: "百位五六",
      type: "custom-set",
      play: "one",
      position: 0,
      codes: ["5", "6"],
      baseStake: 1,
      ladder: [1, 2, 4],
      onLadderEnd: "reset",
    },
  ]),
).catch((error) => {
  window.webkit.messageHandlers.zarnTestReport.postMessage(JSON.stringify({ probe: "error", message: String(error?.message ?? error) }));
});
