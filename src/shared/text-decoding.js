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

// A recipe file: strict UTF-8, then strict GBK, taking the first that reads
// and holds a recipe switch word ("真" or "假"); when neither does, GBK with
// replacement characters.
export function decodeRecipeFile(bytes, Decoder = globalThis.TextDecoder) {
  if (typeof Decoder !== "function") throw new Error("当前浏览器不支持文本解码");
  const input = bytes ?? new Uint8Array(0);
  for (const encoding of ["utf-8", "gbk"]) {
    const text = decodeStrictly(Decoder, encoding, input);
    if (text !== null && (text.includes("真") || text.includes("假"))) return text;
  }
  return new Decoder("gbk").decode(input);
}

// Standard Base64 (RFC 4648) to bytes; a missing text reads as empty.
export function base64Bytes(text) {
  const binary = atob(typeof text === "string" ? text : "");
  const bytes = new Uint8Array(binary.length);
  for (let index = 0; index < binary.length; index += 1) bytes[index] = binary.charCodeAt(index);
  return bytes;
}
