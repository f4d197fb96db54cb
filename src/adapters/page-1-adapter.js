import { ManualPlatformAdapter } from "./manual-platform-adapter.js";

export class PageOneAdapter extends ManualPlatformAdapter {
  constructor(options = {}) {
    super({ ...options, profileId: "page-1" });
  }
}
