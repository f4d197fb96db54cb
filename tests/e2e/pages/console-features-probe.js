// Placed into the console window of the end-to-end build: enters, imports
// the built-in recipe batch into the strategy editor's recipe library,
// exports the configuration twice, and switches the sound off and on again
// so that the console says its confirmation.
(() => {
  const module = (path) => import(new URL(path, location.href).href);

  async function run() {
    const kit = await module("/e2e/console-probe-kit.js");
    await kit.until(() => kit.consoleState() === "gate", "the gate");
    await kit.enterThroughGate();

    // recipes: the editor's recipe section (a recipe-rotation strategy) and its library
    document.getElementById("strategy-dialog").showModal();
    document.getElementById("strategy-recipe-config").hidden = false;
    document.getElementById("recipe-import-builtin").click();
    await kit.until(() => kit.toastShown("已导入Zarn 30 份配方") || kit.toastShown("导入失败"), "the recipe import");
    document.getElementById("recipe-open-library").click();
    const entries = [...document.querySelectorAll("#recipe-list .recipe-entry-name")].map((node) => node.textContent);
    kit.report({ probe: "recipes", entries, status: document.getElementById("strategy-recipe-status").textContent });
    document.getElementById("recipe-library-dialog").close();
    document.getElementById("strategy-dialog").close();

    // downloads
    document.getElementById("tab-settings").click();
    // every toast naming a saved file, kept as it comes (a toast goes after a few seconds)
    const saved = [];
    new MutationObserver((changes) => {
      for (const node of changes.flatMap((change) => [...change.addedNodes])) {
        if (node.textContent?.startsWith("文件已保存")) saved.push(node.textContent);
      }
    }).observe(document.getElementById("toast-stack"), { childList: true });
    document.getElementById("export-config-button").click();
    await kit.until(() => kit.toastShown("配置已导出"), "the export");
    await new Promise((resolve) => setTimeout(resolve, 300));
    document.getElementById("export-config-button").click();
    await kit.until(() => saved.length === 2, "both exports saved");
    kit.report({ probe: "exported", saved });

    // speech: the host's Chinese voice behind the page's speech synthesis
    const voices = speechSynthesis.getVoices().map((voice) => ({ name: voice.name, lang: voice.lang }));
    const button = document.getElementById("sound-toggle-button");
    button.click();
    await kit.until(() => kit.toastShown("声音提醒已关闭"), "sound off");
    button.click();
    await kit.until(() => kit.toastShown("声音提醒已开启"), "sound on");
    kit.report({ probe: "sound-on", voices });
  }

  run().catch((error) => {
    window.webkit.messageHandlers.zarnTestReport.postMessage(JSON.stringify({ probe: "error", message: String(error?.message ?? error) }));
  });
})();
