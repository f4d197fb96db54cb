// The editor's port composed over the local store, which reaches nothing
// outside the page.
import { AdminApiPort } from "./api-port.js";

export function createMockApiPort(service) {
  if (!service || typeof service.request !== "function") throw new Error("Mock API 端口缺少可用服务");
  return new AdminApiPort({
    request: (path, options) => service.request(path, options),
    diagnostics: () => ({ source: "local-mock", externalRequestCount: service.externalRequestCount }),
  });
}
