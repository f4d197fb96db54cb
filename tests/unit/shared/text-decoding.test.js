import test from "node:test";
import assert from "node:assert/strict";
import { base64Bytes, decodeBacktestText, decodeRecipeFile } from "../../../src/shared/text-decoding.js";
import { encodeGbk } from "../../../scripts/make-recipes.js";

const utf8 = (text) => new TextEncoder().encode(text);

test("bytes decode as UTF-8, else GBK, else UTF-8 with replacement", () => {
  const cases = [
    ["ASCII", utf8("101 1 2 3"), "101 1 2 3"],
    ["UTF-8 Chinese", utf8("配方1\n中文"), "配方1\n中文"],
    ["UTF-8 with byte-order mark", Uint8Array.from([0xef, 0xbb, 0xbf, 0x41]), "A"],
    ["GBK Chinese", Uint8Array.from([0xd6, 0xd0, 0xce, 0xc4, 0x0a, 0xc5, 0xe4, 0xb7, 0xbd]), "中文\n配方"],
    ["GBK from an ArrayBuffer", Uint8Array.from([0xd6, 0xd0, 0xce, 0xc4]).buffer, "中文"],
    ["neither", Uint8Array.from([0x41, 0x81]), "A\uFFFD"],
    ["empty", new Uint8Array(0), ""],
    ["missing", undefined, ""],
  ];
  for (const [name, bytes, expected] of cases) {
    assert.equal(decodeBacktestText(bytes), expected, name);
  }
});

test("a platform without a text decoder is told so", () => {
  for (const decoder of [null, "utf-8", {}]) {
    assert.throws(() => decodeBacktestText(utf8("1"), decoder), { message: "当前浏览器不支持文本解码" });
  }
});

test("a decoder that does not know GBK still gives a lenient UTF-8 text", () => {
  class Utf8Only extends TextDecoder {
    constructor(encoding, options) {
      if (encoding !== "utf-8") throw new RangeError(`unknown ${encoding}`);
      super(encoding, options);
    }
  }
  assert.equal(decodeBacktestText(Uint8Array.from([0xd6, 0xd0]), Utf8Only), "\uFFFD\uFFFD");
});

test("recipe files: the first strict reading that holds a switch word, else lenient GBK", () => {
  const recipe = "真,假,,配方";
  const cases = [
    ["UTF-8 with switch words", utf8(recipe), recipe],
    ["GBK with switch words", Uint8Array.from(encodeGbk(recipe)), recipe],
    // valid UTF-8 but no switch word: read as GBK ("中" in UTF-8 is three GBK-ish bytes)
    ["UTF-8 without switch words", utf8("中,1"), new TextDecoder("gbk").decode(utf8("中,1"))],
    ["broken in both", Uint8Array.from([0x41, 0x81, 0x2c, 0xff]), new TextDecoder("gbk").decode(Uint8Array.from([0x41, 0x81, 0x2c, 0xff]))],
    ["empty", new Uint8Array(0), ""],
  ];
  for (const [name, bytes, expected] of cases) assert.equal(decodeRecipeFile(bytes), expected, name);
  assert.notEqual(decodeRecipeFile(utf8("中,1")), "中,1");
});

test("Base64 to bytes", () => {
  assert.deepEqual([...base64Bytes("1tDOxA==")], [0xd6, 0xd0, 0xce, 0xc4]);
  assert.deepEqual([...base64Bytes(undefined)], []);
  assert.throws(() => base64Bytes("@@@"));
});
