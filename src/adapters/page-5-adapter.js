import { ManualPlatformAdapter } from "./manual-platform-adapter.js";

export class PageFiveAdapter extends ManualPlatformAdapter {
  constructor(options = {}) {
    super({ ...options, profileId: "page-5" });
  }
}
