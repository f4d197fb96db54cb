// Stand-in until the console screens arrive.
const root = document.getElementById("app") ?? document.body;
root.textContent = "控制台正在建设中";
