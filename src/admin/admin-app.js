// The admin page's entry: the editor over the local store's port.
import { startAdminEditor } from "./admin-editor.js";
import { MockAdminService } from "./mock-admin-service.js";
import { createMockApiPort } from "./mock-api-port.js";

startAdminEditor({ document, port: createMockApiPort(new MockAdminService()) });
