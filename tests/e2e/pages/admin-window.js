// Opens the admin window through the command and watches, like a console,
// for the registry that the editor writes into the shared local storage.
import { invoke, report, settle } from "./report.js";

const REGISTRY_KEY = "zarn.platform-registry.v1";
const WAIT_MS = 30_000;

const registryWritten = new Promise((resolve) => {
  addEventListener("storage", (event) => {
    if (event.key === REGISTRY_KEY) resolve(event.newValue);
  });
  setTimeout(() => resolve(null), WAIT_MS);
});

const results = { registryBefore: localStorage.getItem(REGISTRY_KEY) };
results.beforeConsent = await settle(invoke("open_admin_window"));
await invoke("accept_eula", { agreed: true });
results.opened = await settle(invoke("open_admin_window", {}));
const written = await registryWritten;
results.registryIds = written ? JSON.parse(written).map((profile) => profile.id) : null;
results.adminState = JSON.parse(localStorage.getItem("zarn.admin.mock-state.v2") ?? "null")?.source ?? null;
results.again = await settle(invoke("open_admin_window"));
report(results);
