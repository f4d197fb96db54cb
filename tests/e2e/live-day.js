// The hands of a user's live day with the real program: raising a window,
// typing into a field until the text is there, the admin editor pointing the
// page entry at the fake platform, and the login typed by hand in the
// platform window. `user` is a console driver that also knows the windows
// "admin" and "platform"; `run` the program it drives.
import assert from "node:assert/strict";

export const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function liveDayHands(run, user) {
  // What a window manager does when the user clicks into a window: raise it
  // and give it the keyboard.
  function bringToFront(name) {
    const window = user.xWindow(name);
    run.xdotool("windowraise", window);
    run.xdotool("windowfocus", "--sync", window);
  }

  // Clicks the field and types over what it holds. The web view takes the
  // keyboard a moment after the click and drops the keys before that, so the
  // user looks at the field and types again when it is not what they typed.
  async function typeInto(name, selector, text) {
    for (let attempt = 1; ; attempt += 1) {
      bringToFront(name);
      await user.click(name, selector);
      await pause(300);
      user.key("ctrl+a");
      run.xdotool("type", "--delay", "15", text);
      const typed = await user.waitFor(async () => (await user.valueOf(name, selector)) === text, `${text} in ${selector}`, 1500).catch(() => false);
      if (typed) return;
      assert.ok(attempt < 4, `${text} never arrived in ${selector} of ${name}`);
    }
  }

  // Types the login into the platform window as a user would; tried again
  // when the keys went nowhere (the window may still be on its way to the front).
  async function logInByHand(platform) {
    const signedIn = () => platform.requests({ method: "POST", path: "/Entry/login", status: 302 }).length > 0;
    await user.waitFor(() => user.xWindow("platform"), "the platform window");
    await user.waitFor(() => user.exists("platform", "input[type=password]"), "the platform's login form");
    for (let attempt = 1; !signedIn(); attempt += 1) {
      assert.ok(attempt <= 3, "the login typed into the platform window never arrived");
      bringToFront("platform");
      await typeInto("platform", "input[name=user], input[type=text]", "demo");
      await typeInto("platform", "input[type=password]", "demo-pass");
      user.key("Return");
      const until = Date.now() + 10000;
      while (!signedIn() && Date.now() < until) await pause(200);
    }
  }

  // The admin editor (reached only through its command) points the
  // page-new-home entry at the platform; the console follows, and the user
  // opens the platform window from the live panel and logs in.
  async function connectToPlatform(platform) {
    await user.read("console", "(window.__QUEND__.core.invoke('open_admin_window', {}).catch(() => {}), true)");
    await user.waitFor(() => user.xWindow("admin"), "the admin window");
    bringToFront("admin");
    await typeInto("admin", "#login-display-name", "duty");
    await user.click("admin", "#login-submit");
    await user.click("admin", 'button[data-action="edit"][data-id="page-new-home"]');
    await typeInto("admin", "#platform-login-url", `${platform.url}/`);
    await user.click("admin", "#platform-save");

    await user.waitForText("console", "#embedded-login-domain", new URL(platform.url).host);
    bringToFront("console");
    await user.click("console", "#embedded-login-button");
    await logInByHand(platform);
  }

  // Real mode switched on (again: a review stop withdraws its authority) and
  // the engine started from the run controls. `started` tells when the start
  // took effect; by default the run shows as real.
  async function startRealEngine(started = null) {
    bringToFront("console");
    await user.click("console", "#live-mode-button");
    await user.waitFor(() => user.read("console", "document.getElementById('live-mode-button').classList.contains('active')"), "real mode");
    await pause(500);
    await user.click("console", "#engine-button");
    if (started) await user.waitFor(started, "the engine's start");
    else await user.waitForText("console", "#engine-status", "真实运行中");
  }

  return { bringToFront, typeInto, logInByHand, connectToPlatform, startRealEngine };
}

// The order POSTs the platform received for one issue.
export const orderPostsFor = (platform, issue) =>
  platform.requests({ method: "POST", path: "/Orders/Bet" }).filter((entry) => entry.body?.period_no === issue);
