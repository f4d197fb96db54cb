// Picks the page adapter class of a profile and checks that what it built
// satisfies every adapter contract.

import { assertAdapterContracts } from "./contracts.js";
import { getPlatformProfile } from "../core/platform-registry.js";
import { PageOneAdapter } from "./page-1-adapter.js";
import { NewHomeAdapter } from "./new-home-adapter.js";
import { PageTwoAdapter } from "./page-2-adapter.js";
import { PageThreeAdapter } from "./page-3-adapter.js";
import { PageFourAdapter } from "./page-4-adapter.js";
import { PageFiveAdapter } from "./page-5-adapter.js";

const PAGE_ADAPTER_CLASSES = Object.freeze({
  "page-1": PageOneAdapter,
  "page-new-home": NewHomeAdapter,
  "page-2": PageTwoAdapter,
  "page-3": PageThreeAdapter,
  "page-4": PageFourAdapter,
  "page-5": PageFiveAdapter,
});

// `authorizationWord` replaces the built-in word that unlocks live submission.
export function createPlatformAdapter({ profileId, profile = null, slot = "main", commandExecutor = null, authorizationWord } = {}) {
  const resolved = profile ?? getPlatformProfile(profileId);
  const AdapterClass = Object.hasOwn(PAGE_ADAPTER_CLASSES, resolved.id) ? PAGE_ADAPTER_CLASSES[resolved.id] : null;
  if (!AdapterClass) throw new Error(`页面 ${resolved.id} 没有注册 PlatformAdapter`);
  return assertAdapterContracts(new AdapterClass({ profile: resolved, slot, commandExecutor, authorizationWord }));
}
