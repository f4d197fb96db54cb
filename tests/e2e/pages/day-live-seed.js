// Placed into the console window by the live legs of a user's day: stores the
// main window's workspace of each page family (betting shell, legacy panel,
// command page) with one strategy before the user enters (see
// seedMainWorkspace), so the user meets a workspace with a strategy whichever
// profile they switch to. It presses nothing.
import(new URL("/e2e/console-probe-kit.js", location.href).href).then((kit) =>
  kit.seedMainWorkspace(
    [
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
    ],
    ["page-new-home", "page-4", "page-1"],
  ),
).catch((error) => {
  window.webkit.messageHandlers.zarnTestReport.postMessage(JSON.stringify({ probe: "error", message: String(error?.message ?? error) }));
});
