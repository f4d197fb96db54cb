import { ManualPlatformAdapter } from "./manual-platform-adapter.js";

export class PageTwoAdapter extends ManualPlatformAdapter {
  constructor(options = {}) {
    super({ ...options, profileId: "page-2" });
  }
}
