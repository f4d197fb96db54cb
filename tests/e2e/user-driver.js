// Drives the real program as its user does: the pointer moves to what the
// window shows and clicks it, the keyboard types, through the X server
// (xdotool). Scripts in the windows only find where things are and read
// what they show; they never press anything themselves.
import { HANG_GUARD_MS } from "./program-harness.js";
import { seenText, waitLimit } from "../wait-limits.js";
import { topWindows } from "./x-display.js";

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A driver for one running program. `windows` maps the names the test uses
// to {label, title}: the host's window label (for reading the page) and a
// test of the X window's title (text or RegExp), or of the window ({id, title})
// when windows share a title.
export function userDriver(program, windows) {
  function windowOf(name) {
    const known = windows[name];
    if (!known) throw new Error(`unknown window ${name}`);
    return known;
  }

  function xWindow(name) {
    const { title } = windowOf(name);
    const matches = (window) =>
      typeof title === "function" ? title(window) : title instanceof RegExp ? title.test(window.title) : window.title === title;
    const found = topWindows(program.display()).filter(matches);
    if (!found.length) throw new Error(`no window titled ${title} on the display`);
    return found[found.length - 1].id;
  }

  const read = (name, script) => program.evaluate(script, windowOf(name).label);

  // Names what is drawn on top at a point of a document when it is not the
  // element (or inside it): what a click there would land on. A drawn part
  // that lets the pointer through (a switch's track over its checkbox) is not
  // covered by the control of its own label: the click reaches that control.
  const COVER_TEST = `const coverOf = (doc, element, x, y) => {
    const top = doc.elementFromPoint(x, y);
    if (!top || top === element || element.contains(top)) return null;
    const label = element.closest("label");
    if (label && top.closest("label") === label) return null;
    return top.tagName.toLowerCase() + (top.id ? "#" + top.id : "") + [...top.classList].map((c) => "." + c).join("");
  };`;

  // Where the first element matching the selector shows, after scrolling it
  // into view, with what covers it there (coveredBy); null when there is none
  // or it takes no room.
  async function placeOf(name, selector) {
    return read(
      name,
      `(() => {
        ${COVER_TEST}
        const element = document.querySelector(${JSON.stringify(selector)});
        if (!element) return null;
        element.scrollIntoView({ block: "center", inline: "center" });
        const box = element.getBoundingClientRect();
        if (box.width === 0 || box.height === 0) return null;
        const x = box.left + box.width / 2;
        const y = box.top + box.height / 2;
        return { x: Math.round(x), y: Math.round(y), coveredBy: coverOf(document, element, x, y) };
      })()`,
    );
  }

  // The same for an element inside a frame of the window's document (of the
  // same origin), in the window's coordinates.
  async function placeInFrame(name, frameSelector, selector) {
    return read(
      name,
      `(() => {
        ${COVER_TEST}
        const frame = document.querySelector(${JSON.stringify(frameSelector)});
        const element = frame?.contentDocument?.querySelector(${JSON.stringify(selector)});
        if (!element) return null;
        frame.scrollIntoView({ block: "nearest" });
        element.scrollIntoView({ block: "center", inline: "center" });
        const outer = frame.getBoundingClientRect();
        const box = element.getBoundingClientRect();
        if (box.width === 0 || box.height === 0) return null;
        const x = box.left + box.width / 2;
        const y = box.top + box.height / 2;
        const outerX = outer.left + frame.clientLeft + x;
        const outerY = outer.top + frame.clientTop + y;
        return {
          coveredBy: coverOf(document, frame, outerX, outerY) ?? coverOf(frame.contentDocument, element, x, y),
          x: Math.round(outerX),
          y: Math.round(outerY),
        };
      })()`,
    );
  }

  // Checks until the check answers something true. `timeoutMs`, a limit for
  // a quiet machine, is stretched like every wait; giving up tells what the
  // check saw last. `what` may be a function, asked at the end.
  async function waitFor(check, what, timeoutMs = undefined) {
    const limitMs = timeoutMs === undefined ? HANG_GUARD_MS : waitLimit(timeoutMs);
    const limit = Date.now() + limitMs;
    let last;
    for (;;) {
      try {
        last = await check();
      } catch (error) {
        last = undefined;
        if (Date.now() > limit) throw error;
      }
      if (last) return last;
      if (Date.now() > limit) {
        const described = typeof what === "function" ? what() : what;
        throw new Error(`gave up waiting for ${described} after ${Math.round(limitMs / 1000)} s; last seen: ${seenText(last)}`);
      }
      await pause(150);
    }
  }

  // Another top-level window under the pointer, which a click would reach
  // instead of the window meant: {id, title}, or null.
  function otherWindowUnderPointer(id) {
    const under = /WINDOW=(\d+)/.exec(program.xdotool("getmouselocation", "--shell"))?.[1];
    if (!under || under === id) return null;
    return topWindows(program.display()).find((window) => window.id === under) ?? null;
  }

  // The window may still be on its way to the display, or under another one
  // for a moment.
  async function clickAt(name, place) {
    let id;
    let other = null;
    await waitFor(
      () => {
        id = xWindow(name);
        program.xdotool("mousemove", "--window", id, String(place.x), String(place.y));
        other = otherWindowUnderPointer(id);
        return other === null;
      },
      () => `the ${name} window on the display at ${place.x},${place.y} (the pointer was over ${seenText(other)})`,
    );
    program.xdotool("click", "1");
  }

  // A place to click: shown, and with nothing else drawn over it (a click
  // there would land on what covers it, as a dialog's backdrop).
  const uncovered = (what) => (place) => {
    if (place?.coveredBy) throw new Error(`${what} is covered by ${place.coveredBy}: a click would land on that, not on it`);
    return place;
  };

  // A place read twice in a row at the same point: an element still moving
  // (a banner or a chip shown above it on a busy machine) is not clicked
  // where it was a moment ago.
  function steady(what, locate) {
    const check = async () => {
      const place = uncovered(what)(await locate());
      const still = place && check.last && place.x === check.last.x && place.y === check.last.y;
      check.last = place;
      return still ? place : null;
    };
    check.last = null;
    check.described = () => `${what} shown and still (last place: ${seenText(check.last)})`;
    return check;
  }

  async function click(name, selector) {
    const what = `${selector} in ${name}`;
    const check = steady(what, () => placeOf(name, selector));
    await clickAt(name, await waitFor(check, check.described));
  }

  async function clickInFrame(name, frameSelector, selector) {
    const what = `${selector} in ${frameSelector} of ${name}`;
    const check = steady(what, () => placeInFrame(name, frameSelector, selector));
    await clickAt(name, await waitFor(check, check.described));
  }

  // Clicks the field, selects what it holds and types the text over it.
  async function type(name, selector, text) {
    await click(name, selector);
    program.xdotool("key", "ctrl+a");
    if (text === "") program.xdotool("key", "BackSpace");
    else program.xdotool("type", "--delay", "15", text);
  }

  const key = (...keys) => program.xdotool("key", ...keys);

  const textOf = (name, selector) =>
    read(name, `(() => { const e = document.querySelector(${JSON.stringify(selector)}); return e ? e.textContent : null; })()`);

  const valueOf = (name, selector) =>
    read(name, `(() => { const e = document.querySelector(${JSON.stringify(selector)}); return e ? e.value : null; })()`);

  const exists = (name, selector) => read(name, `!!document.querySelector(${JSON.stringify(selector)})`);

  // Waits until the element's text satisfies the test (a RegExp or a text it must contain).
  function waitForText(name, selector, expected, timeoutMs) {
    const matches = (text) => text !== null && (expected instanceof RegExp ? expected.test(text) : text.includes(expected));
    let shown;
    return waitFor(
      async () => {
        shown = await textOf(name, selector);
        return matches(shown) ? shown : null;
      },
      () => `${selector} in ${name} to show ${expected} (it showed ${seenText(shown)})`,
      timeoutMs,
    );
  }

  return { click, clickInFrame, type, key, read, textOf, valueOf, exists, waitFor, waitForText, placeOf, xWindow };
}
