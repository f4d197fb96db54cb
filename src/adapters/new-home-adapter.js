import { ManualPlatformAdapter } from "./manual-platform-adapter.js";

export class NewHomeAdapter extends ManualPlatformAdapter {
  constructor(options = {}) {
    super({ ...options, profileId: "page-new-home" });
  }
}
