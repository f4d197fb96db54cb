// Page snapshots for the console's live tests, made from a snapshot recorded
// on the fake platform's betting shell: the same page with another round,
// draw, balance or address.
import { loadSnapshot, PHASE_RECORDS } from "../unit/adapters/snapshot-fixtures.js";

export { PHASE_RECORDS };

export function recordedSnapshot(name) {
  return loadSnapshot(`recorded/${name}`);
}

// A signed-in betting shell of page-3 showing draw `drawn` with its digits
// and the open round after it.
export function shellSnapshot({ drawn = 3497965, digits = [1, 2, 3], balance = 1000, host = "www.zarn-three.example", countdown = "01:23", account = {}, ...extra } = {}) {
  const snapshot = recordedSnapshot("shell-open");
  const round = String(drawn + 1);
  snapshot.url = `https://${host}/#/play/set-o`;
  snapshot.bodyText = [
    `第 ${round} 期 距离封盘 ${countdown}`,
    "账号：demo",
    `账户余额：${balance}`,
    `当前期号：${round}`,
    `上期 ${drawn} 期：${digits.join(" ")}`,
    "退出登录",
    "金额  提交 重置",
  ].join("\n");
  snapshot.roundStatus = { issue: round, countdown, seconds: 83, phase: "open", label: "开盘" };
  snapshot.latestDraw = { issue: String(drawn), time: "", digits, sum: digits[0] + digits[1] + digits[2], raw: `${drawn} ${digits.join(" ")}` };
  snapshot.account = { issue: round, balance, historicalFlow: 0, historicalWin: 0, currentFlow: 0, currentWin: 0, account: "demo", ...account };
  snapshot.selectorPick = null;
  return { ...snapshot, ...extra };
}
