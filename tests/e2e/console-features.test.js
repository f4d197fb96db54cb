// The real program under Xvfb: the built-in recipe batch read from beside
// the program, downloads saved into the user's download folder under safe,
// unique names, and an alert spoken with a Chinese voice (recorded to a file,
// as there is no audio device).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { createHome, removeHome, startProgram } from "./program-harness.js";
import { probeEnv, probeReport } from "./console-probe.js";

const home = createHome();
const speechDir = path.join(home, "speech");
// the user's download folder, as the desktop names it
const downloadDir = path.join(home, "下载");
let program;

before(() => {
  mkdirSync(path.join(home, "config"), { recursive: true });
  writeFileSync(path.join(home, "config", "user-dirs.dirs"), 'XDG_DOWNLOAD_DIR="$HOME/下载"\n');
  program = startProgram({ home, extraEnv: { ...probeEnv("console-features-probe.js"), ZARN_E2E_SPEECH_DIR: speechDir } });
});

after(async () => {
  await program?.stop();
  removeHome(home);
});

test("the built-in batch is read from beside the program: thirty recipes in the library", async () => {
  const { entries, status } = await probeReport(program, (r) => r.probe === "recipes");
  assert.deepEqual(entries, Array.from({ length: 30 }, (_, index) => `${index + 1}号 · Zarn配方${index + 1}`));
  assert.equal(status, "已覆盖 30/30 份配方。每个已结算期换下一份配方，组末尾后进入下一组；筛选结果全量下注。");
});

test("an export is saved as a file in the download folder; a second one does not replace it", async () => {
  const first = await program.nextReport((r) => "downloadSaved" in r);
  const second = await program.nextReport((r) => "downloadSaved" in r && r.downloadSaved !== first.downloadSaved);
  assert.deepEqual(
    [first.downloadSaved, second.downloadSaved],
    [path.join(downloadDir, "Zarn统一控制台-page-new-home-配置.json"), path.join(downloadDir, "Zarn统一控制台-page-new-home-配置 (2).json")],
  );
  const { saved } = await probeReport(program, (r) => r.probe === "exported");
  assert.deepEqual(saved, [
    "文件已保存到下载文件夹：Zarn统一控制台-page-new-home-配置.json",
    "文件已保存到下载文件夹：Zarn统一控制台-page-new-home-配置 (2).json",
  ], "each toast names the file written");
  for (const file of [first.downloadSaved, second.downloadSaved]) {
    const config = JSON.parse(readFileSync(file, "utf8"));
    assert.deepEqual([config.version, config.profileId, Array.isArray(config.strategies)], [37, "page-new-home", true]);
  }
});

test("the sound switch's confirmation is spoken with espeak-ng's Mandarin voice", async () => {
  const { voices } = await probeReport(program, (r) => r.probe === "sound-on");
  assert.deepEqual(voices, [{ name: "espeak-ng 普通话", lang: "zh-CN" }]);
  const spoken = await program.nextReport((r) => "speechCaptured" in r);
  assert.equal(spoken.speechCaptured, "声音提醒已开启");
  assert.equal(path.dirname(spoken.file), speechDir);
  const recorded = readFileSync(spoken.file);
  assert.equal(recorded.subarray(0, 4).toString("latin1"), "RIFF");
  // the same text said by espeak-ng with the Mandarin voice, and with an English one
  const say = (voice) => {
    const file = path.join(speechDir, `reference-${voice}.wav`);
    const run = spawnSync("espeak-ng", ["-v", voice, "--stdin", "-w", file], { input: "声音提醒已开启" });
    assert.equal(run.status, 0, String(run.stderr));
    return readFileSync(file);
  };
  assert.ok(recorded.equals(say("cmn")), "the recording is the Mandarin voice's");
  assert.ok(!recorded.equals(say("en")));
});
