// Decoding the bytes of a text file that may be UTF-8 or GBK.

function decodeStrictly(Decoder, encoding, bytes) {
  try {
    return new Decoder(encoding, { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}

// Strict UTF-8 first, then strict GBK; when neither fits, UTF-8 with
// replacement characters. `Decoder` is a TextDecoder-like constructor.
export function decodeBacktestText(bytes, Decoder = globalThis.TextDecoder) {
  if (typeof Decoder !== "function") throw new Error("当前浏览器不支持文本解码");
  const input = bytes ?? new Uint8Array(0);
  return (
    decodeStrictly(Decoder, "utf-8", input) ??
    decodeStrictly(Decoder, "gbk", input) ??
    new Decoder("utf-8").decode(input)
  );
}
