// Structural contracts that the controller and workspace check before they
// use an adapter: an object satisfies one when each named member is a function.

function defineContract(name, methods) {
  const frozenMethods = Object.freeze([...methods]);
  return Object.freeze({
    name,
    methods: frozenMethods,
    assert(adapter) {
      const missing = frozenMethods.filter((method) => typeof adapter?.[method] !== "function");
      if (missing.length > 0) {
        throw new Error(`${name} 缺少接口: ${missing.join(", ")}`);
      }
      return adapter;
    },
  });
}

export const AccountAdapter = defineContract("AccountAdapter", ["login"]);
export const ResultAdapter = defineContract("ResultAdapter", ["getResult"]);
export const PlatformAdapter = defineContract("PlatformAdapter", [
  "getResult",
  "getStatus",
  "getPageState",
  "getConnectionState",
  "submitAction",
  "getLastError",
  "clearError",
  "getLogs",
  "clearLogs",
  "reset",
]);
export const DataAdapter = defineContract("DataAdapter", ["getStatus"]);

export const ADAPTER_CONTRACTS = Object.freeze([AccountAdapter, ResultAdapter, PlatformAdapter, DataAdapter]);

export function assertAdapterContracts(adapter, contracts = ADAPTER_CONTRACTS) {
  for (const contract of contracts) contract.assert(adapter);
  return adapter;
}
