import { test } from "node:test";
import assert from "node:assert/strict";
import { profileHeading } from "../../../src/ui/profile-display.js";

test("the live panel's title names the profile, its badge above it", () => {
  for (const [entry, workspaceName, eyebrow, title] of [
    [{ id: "page-new-home", name: "home.zarn-one.example" }, "1", "当前页面 · 1", "home.zarn-one.example"],
    [{ id: "page-1", name: "192.0.2.61:8081" }, "", "当前页面 · 机器人", "192.0.2.61:8081"],
    [{ id: "page-3", name: "" }, "旧配置", "当前页面 · 3", "旧配置"],
    [{ id: "page-3", name: "" }, "", "当前页面 · 3", "3"],
    [null, "导入的配置", "当前页面", "导入的配置"],
    [null, "", "当前页面", "独立页面配置"],
  ]) {
    assert.deepEqual(profileHeading(entry, workspaceName), { eyebrow, title }, JSON.stringify(entry));
  }
});
