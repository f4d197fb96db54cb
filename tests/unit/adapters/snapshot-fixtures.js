// Recorded page snapshots and native phase records shared by the adapter tests.
import { readFileSync } from "node:fs";

const DIR = new URL("../../fixtures/snapshots/", import.meta.url);

export function loadSnapshot(name) {
  return JSON.parse(readFileSync(new URL(`${name}.json`, DIR), "utf8"));
}

export const PHASE_RECORDS = loadSnapshot("native-phase-records");
