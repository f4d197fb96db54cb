// The seed of a workspace's local rehearsal draws: made once with the
// workspace and kept in it, so two workspaces meet different draws while each
// replays its own sequence.
const SEED_LIMIT = 2 ** 32;

export function isRehearsalSeed(value) {
  return Number.isInteger(value) && value >= 0 && value < SEED_LIMIT;
}

export function newRehearsalSeed() {
  const crypto = globalThis.crypto;
  if (typeof crypto?.getRandomValues === "function") return crypto.getRandomValues(new Uint32Array(1))[0];
  return Math.floor(Math.random() * SEED_LIMIT);
}
