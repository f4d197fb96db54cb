// The steps of a user's live day with the real program: the admin editor
// points the page entry at the fake platform, the login is typed by hand in
// the platform window, real mode and the engine are switched on. `user` is a
// console driver that also knows the windows "admin" and "platform"; `run`
// the program it drives.
import { startFakePlatform } from "../fixtures/fake-platform/server.js";
import { consoleDriver, startDayNetwork, userHands, ADMIN_WINDOW, SHELL_PLATFORM_WINDOW } from "./day-harness.js";
import { probeEnv } from "./console-probe.js";

export const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A live day's set-up: the fake platform showing `round`, the day's network
// with its update answer, the program started with a seed probe, and a
// console driver that also knows the admin and the platform windows.
// `stop()` ends them all.
export async function startLiveDay({ round, update = { mode: "none" }, seed = "day-live-seed.js", extraEnv = {} }) {
  const platform = await startFakePlatform({ pagePollMs: 500, round });
  let network;
  try {
    network = await startDayNetwork({ update });
  } catch (error) {
    await platform.stop();
    throw error;
  }
  const run = network.program({ extraEnv: { ...probeEnv(seed), ...extraEnv } });
  const user = consoleDriver(run, { admin: ADMIN_WINDOW, platform: SHELL_PLATFORM_WINDOW });
  const hands = liveDayHands(run, user);
  async function stop() {
    await network.stop();
    await platform.stop();
  }
  return { platform, run, user, hands, stop };
}

export function liveDayHands(run, user) {
  const hands = userHands(run, user);
  const { bringToFront, typeInto } = hands;
  const logInByHand = (platform) =>
    hands.logIn("platform", () => platform.requests({ method: "POST", path: "/Entry/login", status: 302 }).length > 0);

  // The admin editor (reached only through its command) points the
  // page-new-home entry at the platform; the console follows.
  async function pointEntryAtPlatform(platform) {
    await user.read("console", "(window.__QUEND__.core.invoke('open_admin_window', {}).catch(() => {}), true)");
    await user.waitFor(() => user.xWindow("admin"), "the admin window");
    bringToFront("admin");
    await typeInto("admin", "#login-display-name", "duty");
    await user.click("admin", "#login-submit");
    await user.click("admin", 'button[data-action="edit"][data-id="page-new-home"]');
    await typeInto("admin", "#platform-login-url", `${platform.url}/`);
    await user.click("admin", "#platform-save");
    await user.waitForText("console", "#embedded-login-domain", new URL(platform.url).host);
  }

  // The entry pointed at the platform, then the user opens the platform
  // window from the live panel and logs in.
  async function connectToPlatform(platform) {
    await pointEntryAtPlatform(platform);
    bringToFront("console");
    await user.click("console", "#embedded-login-button");
    await logInByHand(platform);
  }

  // Real mode switched on (again: a review stop withdraws its authority) and
  // the engine started from the run controls. `started` tells when the start
  // took effect; by default the run shows as real.
  let lastControls;
  async function startRealEngine(started = null) {
    bringToFront("console");
    await user.click("console", "#live-mode-button");
    await user.waitFor(() => user.read("console", "document.getElementById('live-mode-button').classList.contains('active')"), "real mode");
    // The switch is done once the run controls show it: the start button
    // free again and the count of strategies a real run sends for.
    await user.waitFor(
      () =>
        user.read(
          "console",
          `(() => {
            const button = document.getElementById("engine-button");
            const count = document.getElementById("engine-real-count");
            const ready = !button.disabled && button.textContent.trim() === "启动" && !count.hidden;
            return ready || { button: button.textContent.trim(), disabled: button.disabled, realCount: count.hidden ? null : count.textContent };
          })()`,
        ).then((seen) => (seen === true ? true : ((lastControls = seen), false))),
      () => `the start button ready in real mode (last seen: ${JSON.stringify(lastControls)})`,
    );
    await user.click("console", "#engine-button");
    if (started) await user.waitFor(started, "the engine's start");
    else {
      let run = null;
      await user.waitFor(
        async () => {
          run = await runSummaryOf(user);
          return run.engine.includes("真实运行中");
        },
        () => `#engine-status in console to show 真实运行中 (the console showed ${JSON.stringify(run)})`,
      );
    }
  }

  return { ...hands, pointEntryAtPlatform, connectToPlatform, startRealEngine };
}

// The order POSTs the platform received for one issue.
export const orderPostsFor = (platform, issue) =>
  platform.requests({ method: "POST", path: "/Orders/Bet" }).filter((entry) => entry.body?.period_no === issue);

// The workspace of a profile as the main console window stored it, read
// with the console's own store, never changed, until `pick` finds in it what
// the caller waits for.
export function storedWorkspaceUntil(user, profileId, pick, what, timeoutMs = 30_000) {
  const read = `(window.__e2eStored = undefined,
    import(new URL("/core/profile-store.js", location.href).href)
      .then(({ ProfileStore, IndexedDbStorage }) =>
        new ProfileStore({ storage: new IndexedDbStorage(), appKey: "zarn-unified-desktop-v1:main" }).load(${JSON.stringify(profileId)}))
      .then((state) => { window.__e2eStored = JSON.stringify({ state }); },
            (error) => { window.__e2eStored = JSON.stringify({ error: String(error) }); }),
    true)`;
  return user.waitFor(async () => {
    await user.read("console", read);
    const text = await user.waitFor(() => user.read("console", "window.__e2eStored ?? null"), "the stored workspace");
    const { state, error } = JSON.parse(text);
    if (error) throw new Error(`the stored workspace could not be read: ${error}`);
    return pick(state);
  }, what, timeoutMs);
}

// The receipts of a profile's ledger in the stored workspace, once one of
// them passes `wanted`.
export function storedReceipt(user, profileId, wanted) {
  return storedWorkspaceUntil(
    user,
    profileId,
    (state) => (Array.isArray(state?.dispatch?.receipts) ? state.dispatch.receipts : []).find(wanted) ?? null,
    `a stored receipt of ${profileId}`,
  );
}

// What the console shows of the run, in short: for a wait's failure message.
export const runSummaryOf = (user) =>
  user.read(
    "console",
    `(() => {
      const text = (id) => (document.getElementById(id)?.textContent ?? "").replace(/\\s+/g, " ").trim().slice(0, 160);
      return { engine: text("engine-status"), round: text("round-issue"), reason: text("engine-stop-reason"), pending: text("pending-list"), events: text("event-list") };
    })()`,
  );

// Waits for the program's first order POST for the issue; giving up, tells
// what the console showed of the run last.
export function waitForOrderPost(user, platform, issue, timeoutMs) {
  let console = null;
  return user.waitFor(
    async () => {
      const post = orderPostsFor(platform, issue)[0];
      if (!post) console = await runSummaryOf(user).catch((error) => String(error));
      return post;
    },
    () => `the order POST of ${issue} (the console showed ${JSON.stringify(console)})`,
    timeoutMs,
  );
}
