import { ManualPlatformAdapter } from "./manual-platform-adapter.js";

export class PageFourAdapter extends ManualPlatformAdapter {
  constructor(options = {}) {
    super({ ...options, profileId: "page-4" });
  }
}
