import { ManualPlatformAdapter } from "./manual-platform-adapter.js";

export class PageThreeAdapter extends ManualPlatformAdapter {
  constructor(options = {}) {
    super({ ...options, profileId: "page-3" });
  }
}
