import { test } from "node:test";
import assert from "node:assert/strict";
import { getLiveScheduleWindow, normalizeLiveScheduleSettings, normalizeScheduleTime } from "../../../src/shared/live-schedule.js";

// An instant given as Beijing wall-clock time (UTC+8, no daylight saving).
const beijing = (text) => Date.parse(`${text}+08:00`);

test("schedule times: two hour digits, a colon and two minute digits, else the fallback", () => {
  const cases = [
    ["09:00", "09:00"],
    [" 23:59 ", "23:59"],
    ["00:00", "00:00"],
    ["9:00", "X"],
    ["24:00", "X"],
    ["12:60", "X"],
    ["12:5", "X"],
    ["1200", "X"],
    [900, "X"],
    [null, "X"],
  ];
  for (const [value, expected] of cases) assert.equal(normalizeScheduleTime(value, "X"), expected, String(value));
  assert.equal(normalizeScheduleTime("bad"), "");
  assert.deepEqual(normalizeLiveScheduleSettings({ enabled: "true", startTime: "9:00", stopTime: "06:30", timeZone: "UTC" }), {
    enabled: false,
    startTime: "09:00",
    stopTime: "06:30",
    timeZone: "Asia/Shanghai",
  });
  assert.equal(normalizeLiveScheduleSettings({ enabled: true }).enabled, true);
});

test("a window across midnight: active from its start to before its stop, dated by the evening it began", () => {
  const schedule = { enabled: true, startTime: "22:00", stopTime: "06:00" };
  const cases = [
    ["2026-03-01T23:30:00", true, "2026-03-01"],
    ["2026-03-02T01:00:00", true, "2026-03-01"],
    ["2026-03-02T05:59:59", true, "2026-03-01"],
    ["2026-03-02T06:00:00", false, ""],
    ["2026-03-02T21:59:00", false, ""],
    ["2026-03-02T22:00:00", true, "2026-03-02"],
    ["2026-01-01T02:00:00", true, "2025-12-31"],
  ];
  for (const [time, active, windowDate] of cases) {
    const window = getLiveScheduleWindow(schedule, beijing(time));
    assert.deepEqual([window.active, window.windowDate, window.crossesMidnight, window.valid], [active, windowDate, true, true], time);
    assert.equal(window.windowKey, active ? `${windowDate}|22:00-06:00` : "", time);
  }
  const at = getLiveScheduleWindow(schedule, beijing("2026-03-02T01:00:00"));
  assert.deepEqual([at.nowDate, at.nowTime, at.timeZone], ["2026-03-02", "01:00", "Asia/Shanghai"]);
});

test("a day window holds its start minute, not its stop minute; equal times are refused", () => {
  const day = { startTime: "09:00", stopTime: "18:00" };
  assert.equal(getLiveScheduleWindow(day, beijing("2026-05-04T09:00:00")).active, true);
  assert.equal(getLiveScheduleWindow(day, beijing("2026-05-04T17:59:00")).active, true);
  assert.equal(getLiveScheduleWindow(day, beijing("2026-05-04T18:00:00")).active, false);
  assert.equal(getLiveScheduleWindow(day, beijing("2026-05-04T08:59:59")).active, false);
  assert.equal(getLiveScheduleWindow(day, beijing("2026-05-04T12:00:00")).windowKey, "2026-05-04|09:00-18:00");

  const same = getLiveScheduleWindow({ startTime: "09:00", stopTime: "09:00" }, beijing("2026-05-04T09:00:00"));
  assert.deepEqual(
    [same.valid, same.active, same.windowKey, same.windowDate, same.reason],
    [false, false, "", "", "开始时间和停止时间不能相同"],
  );
});

test("the computer's own time zone plays no part", async () => {
  const { spawnSync } = await import("node:child_process");
  const script = `import("${new URL("../../../src/shared/live-schedule.js", import.meta.url).href}").then((m) => {
    const w = m.getLiveScheduleWindow({ startTime: "22:00", stopTime: "06:00" }, Date.parse("2026-03-01T17:00:00Z"));
    console.log(JSON.stringify([w.nowDate, w.nowTime, w.active, w.windowDate]));
  });`;
  for (const zone of ["America/Los_Angeles", "Pacific/Kiritimati", "UTC"]) {
    const run = spawnSync(process.execPath, ["--input-type=module", "-e", script], { env: { ...process.env, TZ: zone }, encoding: "utf8" });
    assert.equal(run.stdout.trim(), JSON.stringify(["2026-03-02", "01:00", true, "2026-03-01"]), zone);
  }
});
