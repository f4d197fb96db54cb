// Which strategy the console backtests, and the state of its run button.

export function chooseBacktestStrategy(strategies, preferredId) {
  const list = (Array.isArray(strategies) ? strategies : []).filter(Boolean);
  const preferred = preferredId == null ? null : String(preferredId);
  return (
    (preferred !== null && list.find((strategy) => String(strategy.id) === preferred)) ||
    list.find((strategy) => strategy.enabled !== false) ||
    list[0] ||
    null
  );
}

export function backtestRunState(running) {
  return running
    ? { disabled: true, label: "回测计算中…", ariaBusy: "true" }
    : { disabled: false, label: "运行回测", ariaBusy: "false" };
}
