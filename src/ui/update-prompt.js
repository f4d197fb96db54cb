// The update prompt of the console: the update chip in the header, the
// update dialog (install now or not now, with progress) and the start gate's
// notice. It runs the update monitor in the window of slot `main` only.
// While the workspace's engine runs, the header and its emergency stop stay
// within reach: a found version waits behind the chip instead of opening
// the dialog, and the chip opens it without making the console inert.
// Every text it shows goes in as text, release notes from the server too.
// The console entry binds the user events to the handlers returned here.

import { APP_BUILD_VERSION } from "../shared/version.js";
import { UPDATE_CHECK_INTERVAL_MS, chooseUpdateSource, updateStatusLabel } from "../shared/update.js";
import { createRemoteUpdateSource } from "../shared/update-source.js";
import { createUpdateController } from "./update-controller.js";

const MAIN_SLOT = "main";
const NOTES_WITHOUT_TEXT = "更新包下载后会校验大小与 SHA-256 再安装；安装失败会继续保留当前版本。";
const REAL_RUN_REFUSAL = "真实运行中不能安装更新：安装会关闭程序，中断本轮真实投注。请先停止真实运行，再点“立即更新”。";

// ui: the console's element cache, with updateStatus, updateDialog,
// updateMessage, updateNotes, updateProgress, updateLater, updateInstall and
// gateUpdateNotice. invoke: the native command call, or null without the host.
// hostUpdater: the host's own signed update channel, where there is one.
// isEngineRunning: whether the shown workspace's engine runs now.
// isRealRunActive: whether a workspace of this window runs for real now: the
// installer ends the program, so nothing is installed then.
export function createUpdatePrompt({
  ui,
  slot,
  serverBaseUrl,
  invoke = null,
  hostUpdater = null,
  fetchFn = globalThis.fetch?.bind(globalThis),
  storage,
  isShellHidden = () => false,
  isEngineRunning = () => false,
  isRealRunActive = () => false,
  currentVersion = APP_BUILD_VERSION,
  intervalMs = UPDATE_CHECK_INTERVAL_MS,
  setIntervalFn,
  clearIntervalFn,
} = {}) {
  let updateController = null;
  let pendingUpdateRelease = null;
  let knownUpdateRelease = null;

  function createUpdateSource() {
    return chooseUpdateSource(createRemoteUpdateSource({ serverBaseUrl, currentVersion, fetchFn, invoke: guardedInvoke() }), hostUpdater);
  }

  // The download takes a while and a real run may begin meanwhile: the
  // package is handed to the host only while none goes on.
  function guardedInvoke() {
    if (typeof invoke !== "function") return invoke;
    return (cmd, args) => (cmd === "run_client_update" && isRealRunActive() ? Promise.reject(new Error(REAL_RUN_REFUSAL)) : invoke(cmd, args));
  }

  function showChip(state) {
    const chip = ui.updateStatus;
    if (!chip) return;
    const label = updateStatusLabel(state);
    chip.textContent = label.text;
    chip.className = label.className;
    chip.title = label.title;
  }

  // The progress line; marked "failed" while it tells of a failure.
  function showProgress(text, failed = false) {
    if (!ui.updateProgress) return;
    ui.updateProgress.hidden = false;
    ui.updateProgress.textContent = text;
    ui.updateProgress.classList.toggle("failed", failed);
  }

  function setButtonsDisabled(disabled) {
    for (const button of [ui.updateLater, ui.updateInstall]) {
      if (button) button.disabled = disabled;
    }
  }

  function onState(state) {
    if (state.release) knownUpdateRelease = state.release;
    showChip(state);
    if (state.status === "installing") {
      const percent = Math.round(Number(state.progress) || 0);
      showProgress(percent > 0 ? `正在下载并安装更新（${percent}%）` : "正在下载并安装更新…");
      setButtonsDisabled(true);
    } else if (state.status === "failed") {
      showFailure(state.error);
    }
  }

  function showFailure(error) {
    showProgress(`更新失败：${error || "未知错误"}。当前版本未被替换，可以继续使用。`, true);
    setButtonsDisabled(false);
  }

  function showGateUpdateNotice(release) {
    const notice = ui.gateUpdateNotice;
    if (!notice) return;
    notice.hidden = false;
    notice.textContent = `发现新版本 ${release.version}，进入控制台后可一键更新（更新会同时覆盖管理器与操作台文件）。`;
  }

  // asked: the user asked for it with the chip.
  function openUpdateDialog(release, { asked = false } = {}) {
    if (!release) return;
    if (isShellHidden()) {
      showGateUpdateNotice(release);
      return;
    }
    const running = isEngineRunning();
    if (running && !asked) return;
    const dialog = ui.updateDialog;
    if (!dialog || dialog.open) return;
    if (ui.updateMessage) ui.updateMessage.textContent = `发现新版本 ${release.version}，是否立即更新？`;
    if (ui.updateNotes) ui.updateNotes.textContent = release.notes ? `更新内容：${release.notes}` : NOTES_WITHOUT_TEXT;
    if (ui.updateProgress) ui.updateProgress.hidden = true;
    setButtonsDisabled(false);
    if (running) dialog.show();
    else dialog.showModal();
  }

  function closeUpdateDialog() {
    if (ui.updateDialog?.open) ui.updateDialog.close();
  }

  function startUpdateMonitor() {
    if (updateController || slot !== MAIN_SLOT) return;
    const updater = createUpdateSource();
    if (!updater) {
      showChip({ status: "unavailable" });
      return;
    }
    updateController = createUpdateController({
      currentVersion,
      updater,
      storage,
      intervalMs,
      setIntervalFn,
      clearIntervalFn,
      onAvailable(release) {
        pendingUpdateRelease = release;
        openUpdateDialog(release);
      },
      onState,
    });
    updateController.start();
  }

  // On entry into the console: offer a release found while the gate showed.
  function showPendingRelease() {
    const release = pendingUpdateRelease;
    pendingUpdateRelease = null;
    if (release) openUpdateDialog(release);
  }

  async function onChipClick() {
    const release = updateController?.currentRelease ?? knownUpdateRelease ?? pendingUpdateRelease;
    if (release) {
      openUpdateDialog(release, { asked: true });
      return;
    }
    if (!updateController) return;
    const answer = await updateController.check();
    if (answer.release) {
      knownUpdateRelease = answer.release;
      openUpdateDialog(answer.release, { asked: true });
    }
  }

  function onLaterClick() {
    updateController?.defer();
    closeUpdateDialog();
  }

  // The form's submit: the dialog closes on success and stays open, showing
  // the failure, otherwise.
  async function onInstallSubmit(event) {
    event?.preventDefault();
    if (!updateController) return;
    if (isRealRunActive()) {
      showProgress(REAL_RUN_REFUSAL, true);
      return;
    }
    try {
      await updateController.install();
      closeUpdateDialog();
    } catch (error) {
      // Shown again for a refusal that came before any state was reported.
      showFailure(error?.message);
    }
  }

  function stop() {
    updateController?.stop();
  }

  return {
    startUpdateMonitor,
    showPendingRelease,
    openUpdateDialog,
    onChipClick,
    onLaterClick,
    onInstallSubmit,
    stop,
    get controller() {
      return updateController;
    },
  };
}
