// The daily run window of a workspace, always read in China standard time
// whatever zone the computer is set to. The window's start minute belongs to
// it, its stop minute does not; a start after the stop spans midnight.
import { isObject } from "./values.js";

export const LIVE_SCHEDULE_TIME_ZONE = "Asia/Shanghai";
const DEFAULT_START = "09:00";
const DEFAULT_STOP = "18:00";
const TIME_PATTERN = /^([01]\d|2[0-3]):([0-5]\d)$/;

export function normalizeScheduleTime(value, fallback = "") {
  const text = typeof value === "string" ? value.trim() : "";
  return TIME_PATTERN.test(text) ? text : fallback;
}

export function normalizeLiveScheduleSettings(schedule) {
  const given = isObject(schedule) ? schedule : {};
  return {
    enabled: given.enabled === true,
    startTime: normalizeScheduleTime(given.startTime, DEFAULT_START),
    stopTime: normalizeScheduleTime(given.stopTime, DEFAULT_STOP),
    timeZone: LIVE_SCHEDULE_TIME_ZONE,
  };
}

const wallClock = new Intl.DateTimeFormat("en-CA", {
  timeZone: LIVE_SCHEDULE_TIME_ZONE,
  year: "numeric",
  month: "2-digit",
  day: "2-digit",
  hour: "2-digit",
  minute: "2-digit",
  hourCycle: "h23",
});

// Date "YYYY-MM-DD", minute of the day and "HH:MM" in China standard time.
function beijingClock(ms) {
  const parts = Object.fromEntries(wallClock.formatToParts(new Date(ms)).map((part) => [part.type, part.value]));
  const hour = Number(parts.hour) % 24;
  const minute = Number(parts.minute);
  return {
    date: `${parts.year}-${parts.month}-${parts.day}`,
    minute: hour * 60 + minute,
    time: `${String(hour).padStart(2, "0")}:${parts.minute}`,
  };
}

function minuteOf(time) {
  const [hours, minutes] = time.split(":").map(Number);
  return hours * 60 + minutes;
}

const DAY_MS = 24 * 60 * 60 * 1000;

export function getLiveScheduleWindow(schedule, nowMs = Date.now()) {
  const normalized = normalizeLiveScheduleSettings(schedule);
  const now = beijingClock(nowMs);
  const base = { ...normalized, nowDate: now.date, nowTime: now.time };
  const start = minuteOf(normalized.startTime);
  const stop = minuteOf(normalized.stopTime);
  if (start === stop) {
    return { ...base, valid: false, active: false, crossesMidnight: false, windowKey: "", windowDate: "", reason: "开始时间和停止时间不能相同" };
  }
  const crossesMidnight = start > stop;
  const active = crossesMidnight ? now.minute >= start || now.minute < stop : now.minute >= start && now.minute < stop;
  let windowDate = "";
  if (active) windowDate = crossesMidnight && now.minute < stop ? beijingClock(nowMs - DAY_MS).date : now.date;
  return {
    ...base,
    valid: true,
    active,
    crossesMidnight,
    windowKey: active ? `${windowDate}|${normalized.startTime}-${normalized.stopTime}` : "",
    windowDate,
    reason: "",
  };
}
