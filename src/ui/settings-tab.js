// The settings tab: stop-loss, take-profit, the delay after a draw and the
// daily run window; the workspace's exports and the configuration import;
// clearing its run logs and its session.
//
// Snapshots re-render every two seconds: the form is not refilled while the
// focus is in it, and fields the user changed keep their values until saved.
import { getLiveScheduleWindow, normalizeLiveScheduleSettings, normalizeScheduleTime } from "../shared/live-schedule.js";
import { errorText } from "../shared/values.js";
import { setText } from "./dom.js";
import {
  configExportText,
  exportFileNames,
  importConfirmMessage,
  importableConfig,
  importLosses,
  importWouldReplace,
  settlementCsvText,
} from "./workspace-files.js";

const FIELD_DEFAULTS = {
  "setting-stop-loss": 1000,
  "setting-take-profit": 1000,
  "setting-post-draw-delay": 0,
};

function dirtyFields(ctx) {
  ctx.dirtySettingsFields ??= new Map();
  return ctx.dirtySettingsFields;
}

function fieldValue(input) {
  return input.type === "checkbox" ? input.checked : input.value;
}

function setFieldValue(input, value) {
  if (!input) return;
  if (input.type === "checkbox") input.checked = value === true;
  else input.value = value === null || value === undefined ? "" : String(value);
}

function shownNumber(value, fallback) {
  return value === null || value === undefined || value === "" ? fallback : value;
}

const SCHEDULE_FIELDS = {
  "setting-live-schedule-enabled": "enabled",
  "setting-live-schedule-start": "startTime",
  "setting-live-schedule-stop": "stopTime",
};

// Whether the form holds a change of the run window not saved yet.
function scheduleEdited(ctx, schedule) {
  return [...dirtyFields(ctx)].some(([id, value]) => Object.hasOwn(SCHEDULE_FIELDS, id) && value !== schedule[SCHEDULE_FIELDS[id]]);
}

// The schedule's state now: its text and a tone for the line's colour.
function scheduleStatus(ctx, saved) {
  const schedule = normalizeLiveScheduleSettings(saved);
  if (scheduleEdited(ctx, schedule)) return ["运行窗口的修改尚未保存：点“保存设置”后生效", "unsaved"];
  if (schedule.enabled !== true) return ["未启用", ""];
  const window = getLiveScheduleWindow(schedule);
  if (!window.valid) return [window.reason, "error"];
  return window.active ? ["当前处于运行窗口", "active"] : ["当前在窗口外，自动运行将等待", "waiting"];
}

export function setSettingsForm(ctx) {
  const form = ctx.ui.settingsForm;
  const settings = ctx.appState?.offline?.settings ?? {};
  const focused = ctx.document.activeElement;
  const typing = form?.contains(focused) && ["INPUT", "TEXTAREA", "SELECT"].includes(focused.tagName);
  if (form && !typing) {
    const schedule = normalizeLiveScheduleSettings(settings.liveSchedule);
    const values = {
      "setting-stop-loss": shownNumber(settings.stopLoss, FIELD_DEFAULTS["setting-stop-loss"]),
      "setting-take-profit": shownNumber(settings.takeProfit, FIELD_DEFAULTS["setting-take-profit"]),
      "setting-post-draw-delay": shownNumber(settings.postDrawDelaySeconds, FIELD_DEFAULTS["setting-post-draw-delay"]),
      "setting-live-schedule-enabled": schedule.enabled,
      "setting-live-schedule-start": schedule.startTime,
      "setting-live-schedule-stop": schedule.stopTime,
    };
    for (const [id, value] of Object.entries(values)) setFieldValue(ctx.document.getElementById(id), value);
    for (const [id, value] of dirtyFields(ctx)) setFieldValue(ctx.document.getElementById(id), value);
  }
  showScheduleStatus(ctx);
}

function showScheduleStatus(ctx) {
  const [text, tone] = scheduleStatus(ctx, ctx.appState?.offline?.settings?.liveSchedule);
  const line = ctx.ui.settingLiveScheduleStatus;
  setText(line, text);
  if (line) line.dataset.tone = tone;
}

// A value the save refused: the message names it, and its field is marked
// until it is changed.
class FieldError extends Error {
  constructor(input, message) {
    super(message);
    this.input = input;
  }
}

function markRefused(input) {
  input.setAttribute("aria-invalid", "true");
  input.focus();
}

export function render(ctx) {
  setSettingsForm(ctx);
}

export function onProfileLeaving(ctx) {
  dirtyFields(ctx).clear();
}

// A limit left blank would be stored as 0, which switches it off.
function readLimit(input, label) {
  const text = String(input?.value ?? "").trim();
  if (text === "") throw new FieldError(input, `${label}不能留空：请填写金额，填 0 表示不设${label}`);
  const value = Number(text);
  if (!Number.isFinite(value)) throw new FieldError(input, `${label}必须是数字`);
  if (value < 0) throw new FieldError(input, `${label}不能是负数`);
  return value;
}

// A time of day typed as 24-hour "HH:MM" (a time picker would show the
// machine's 12-hour clock in some locales); "9:05" is read as "09:05", and
// the full-width "０９：０５" of a Chinese input method as "09:05".
function readTime(input, label) {
  const text = String(input?.value ?? "")
    .trim()
    .replace(/[０-９：]/g, (wide) => String.fromCharCode(wide.charCodeAt(0) - 0xfee0));
  const match = /^(\d{1,2}):(\d{2})$/.exec(text);
  const time = match ? `${match[1].padStart(2, "0")}:${match[2]}` : "";
  if (!normalizeScheduleTime(time)) throw new FieldError(input, `${label}请填写 24 小时制时间，例如 09:00 或 18:30`);
  return time;
}

function readDelay(input) {
  const value = Math.floor(Number(String(input?.value ?? "").trim() || 0));
  return Number.isFinite(value) ? Math.min(120, Math.max(0, value)) : 0;
}

function formSettings(ctx) {
  const ui = ctx.ui;
  return {
    stopLoss: readLimit(ui.settingStopLoss, "止损"),
    takeProfit: readLimit(ui.settingTakeProfit, "止盈"),
    postDrawDelaySeconds: readDelay(ui.settingPostDrawDelay),
    liveSchedule: normalizeLiveScheduleSettings({
      enabled: ui.settingLiveScheduleEnabled?.checked === true,
      startTime: readTime(ui.settingLiveScheduleStart, "开始时间"),
      stopTime: readTime(ui.settingLiveScheduleStop, "停止时间"),
    }),
  };
}

function controller(ctx) {
  if (!ctx.controller?.state) throw new Error("请先加载页面配置");
  return ctx.controller;
}

function readFileText(file) {
  if (typeof file?.text === "function") return file.text();
  return Promise.reject(new Error("无法读取所选文件"));
}

async function importConfigFile(ctx, config) {
  try {
    await controller(ctx).importConfig(config);
  } catch (error) {
    throw new Error(`导入失败：${errorText(error, "未知错误")}`);
  }
  ctx.rehearsal?.stopAll?.();
  // A fresh rehearsal source: the old one's log belongs to the replaced run.
  ctx.rehearsal?.activateRehearsalAdapter?.();
  return ctx.controller.state?.legacyImport ? "旧扩展配置与历史已迁移" : "配置已导入";
}

export const actions = {
  "edit-settings-field"(ctx, _form, event) {
    const input = event.target;
    if (!input?.id?.startsWith("setting-")) return;
    dirtyFields(ctx).set(input.id, fieldValue(input));
    input.removeAttribute("aria-invalid");
    showScheduleStatus(ctx);
  },

  async "save-settings"(ctx) {
    let settings;
    try {
      settings = formSettings(ctx);
      await controller(ctx).setSettings(settings);
    } catch (error) {
      if (error instanceof FieldError && error.input) markRefused(error.input);
      ctx.toast(errorText(error, "运行设置保存失败"), "error");
      return;
    }
    dirtyFields(ctx).clear();
    const focused = ctx.document.activeElement;
    if (ctx.ui.settingsForm?.contains(focused)) focused.blur();
    ctx.render(true);
    ctx.toast("运行设置已保存", "success");
  },

  "export-config"(ctx) {
    ctx.download(exportFileNames(ctx.profileId).config, configExportText(controller(ctx).state));
    ctx.toast("配置已导出", "success");
  },

  "export-data"(ctx) {
    const data = controller(ctx).exportWorkspaceData();
    ctx.download(exportFileNames(ctx.profileId).data, JSON.stringify(data, null, 2));
    ctx.toast("全部数据已导出", "success");
  },

  "export-csv"(ctx) {
    ctx.download(exportFileNames(ctx.profileId).csv, settlementCsvText(controller(ctx).state), "text/csv;charset=utf-8");
    ctx.toast("记录已导出", "success");
  },

  "import-config"(ctx) {
    ctx.ui.importConfigInput?.click();
  },

  async "import-config-file"(ctx, input) {
    const file = input.files?.[0];
    // reset, so that choosing the same file again is a change
    const reset = () => {
      input.value = "";
    };
    if (!file) return reset();
    let config;
    try {
      config = importableConfig(JSON.parse(await readFileText(file)));
    } catch (error) {
      reset();
      ctx.showControllerError(new Error(`导入失败：${errorText(error, "文件不是有效的 JSON")}`));
      return;
    }
    reset();
    const losses = importLosses(controller(ctx).state);
    if (importWouldReplace(losses)) {
      ctx.showConfirm("导入配置", importConfirmMessage(losses), () => importConfigFile(ctx, config), {
        confirmLabel: "导入并替换",
        doneMessage: (message) => message,
      });
      return;
    }
    try {
      const message = await importConfigFile(ctx, config);
      ctx.render(true);
      ctx.toast(message, "success");
    } catch (error) {
      ctx.showControllerError(error);
    }
  },

  "clear-logs"(ctx) {
    ctx.showConfirm("清空运行明细", "清空当前配置的事件与运行明细；策略结算统计保留。", () => controller(ctx).clearLogs());
  },

  "reset-session"(ctx) {
    ctx.showConfirm("重置当前场次", "清零当前配置的策略运行状态和统计，保留策略与开奖历史。", () => controller(ctx).resetSession());
  },
};
