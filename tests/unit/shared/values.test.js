import { test } from "node:test";
import assert from "node:assert/strict";
import { errorText } from "../../../src/shared/values.js";

const domError = (name, message) => Object.assign(new Error(message), { name });

test("errorText reads the engine's own English failures in Chinese and passes our texts as they are", () => {
  const cases = [
    [new TypeError("Failed to fetch"), "", "网络不可用"],
    [new TypeError("Load failed"), "", "网络不可用"],
    [new TypeError("NetworkError when attempting to fetch resource."), "", "网络不可用"],
    [new SyntaxError("Unexpected token '<', \"<html>\" is not valid JSON"), "", "内容不是有效的 JSON"],
    [domError("AbortError", "The operation was aborted."), "", "请求已中止"],
    [domError("QuotaExceededError", "The quota has been exceeded."), "", "存储空间不足"],
    [new TypeError("Cannot read properties of undefined (reading 'x')"), "回测失败", "回测失败"],
    [new RangeError("Invalid array length"), "", "未知错误"],
    [new TypeError("期号只能包含数字"), "", "期号只能包含数字"],
    [new Error("HTTP 500"), "", "HTTP 500"],
    ["  页面未登录 ", "", "页面未登录"],
    [null, "网络不可用", "网络不可用"],
    [new Error(""), "保存失败", "保存失败"],
  ];
  for (const [error, fallback, expected] of cases) assert.equal(errorText(error, fallback), expected, String(error));
});
