// Reading one page snapshot of the largest size the snapshot script sends
// (120,000 characters) through the platform adapter, as the console does on
// its only script thread: a page of ordinary text, and pages whose labels
// stand before long runs of blanks. The aim is a few milliseconds a page.
import { performance } from "node:perf_hooks";
import { ManualPlatformAdapter } from "../src/adapters/manual-platform-adapter.js";

const MAX_BODY_CHARS = 120_000;
const RUNS = 21;

function blankRunPage(label) {
  return label + "\u00a0".repeat(MAX_BODY_CHARS - label.length - 1) + "x";
}

function ordinaryPage() {
  const lines = [];
  for (let issue = 3497965, length = 0; length < MAX_BODY_CHARS; issue -= 1) {
    const line = `${issue} 03:20:00 ${issue % 10} ${(issue * 3) % 10} ${(issue * 7) % 10} 大 单 余额：1,000.5 本流：20 期号：${issue + 1} 距封盘 01:23`;
    lines.push(line);
    length += line.length + 1;
  }
  return lines.join("\n").slice(0, MAX_BODY_CHARS);
}

const pages = {
  "ordinary page": ordinaryPage(),
  "期号 + 120,000 blanks": blankRunPage("期号"),
  "余额 + 120,000 blanks": blankRunPage("余额"),
  "第[1]期开 + 120,000 blanks": blankRunPage("第[1]期开"),
  "距封盘 + 120,000 blanks": blankRunPage("距封盘"),
  "号码 + 120,000 blanks": blankRunPage("号码"),
};

for (const [label, bodyText] of Object.entries(pages)) {
  const times = [];
  for (let run = 0; run < RUNS; run += 1) {
    const adapter = new ManualPlatformAdapter({ profileId: "page-3" });
    const started = performance.now();
    adapter.ingestPageSnapshot({ url: "https://www.zarn-three.example/", bodyText, loginState: "logged-in" });
    times.push(performance.now() - started);
  }
  times.sort((a, b) => a - b);
  console.log(`page text ${label.padEnd(28)} median ${times[Math.floor(RUNS / 2)].toFixed(2)} ms  worst ${times.at(-1).toFixed(2)} ms  (${bodyText.length} characters)`);
}
