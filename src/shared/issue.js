// Issue numbers: the digit texts that name a round. Their width matters
// ("0099" and "99" are different issues), so arithmetic works on the exact
// integer and writes the result back at the same width; nothing here ever
// goes through floating point, whatever the length.

const DIGITS_ONLY = /^[0-9]+$/;

function issueText(issue) {
  if (issue == null) return "";
  try {
    return String(issue);
  } catch {
    return "";
  }
}

function isDigitText(text) {
  return typeof text === "string" && DIGITS_ONLY.test(text);
}

function shiftIssue(issue, delta) {
  const text = issueText(issue);
  if (!isDigitText(text)) return "";
  const modulus = 10n ** BigInt(text.length);
  const next = (((BigInt(text) + delta) % modulus) + modulus) % modulus;
  return next.toString().padStart(text.length, "0");
}

// The next issue at the same width ("999" -> "000"); "" unless the text is digits only.
export function incrementIssue(issue) {
  return shiftIssue(issue, 1n);
}

// The previous issue at the same width ("000" -> "999"); "" unless the text is digits only.
export function previousIssue(issue) {
  return shiftIssue(issue, -1n);
}

export function isImmediateNextIssue(latestIssue, targetIssue) {
  const target = issueText(targetIssue).trim();
  return target !== "" && target === incrementIssue(latestIssue);
}

// Exact equality of the trimmed texts; an empty issue matches nothing.
export function sameIssue(a, b) {
  const left = issueText(a).trim();
  return left !== "" && left === issueText(b).trim();
}

function sign(value) {
  return value < 0 ? -1 : value > 0 ? 1 : 0;
}

function compareDigitTexts(a, b) {
  const left = BigInt(a);
  const right = BigInt(b);
  return left < right ? -1 : left > right ? 1 : 0;
}

function compareTexts(a, b) {
  return sign(a.localeCompare(b));
}

// Numeric-then-text order: digit texts as unbounded integers ("1000" > "999",
// 20-digit issues exactly), other texts that read as finite numbers
// numerically, anything else by text. Returns -1, 0 or 1.
export function compareIssues(a, b) {
  const left = issueText(a);
  const right = issueText(b);
  if (isDigitText(left) && isDigitText(right)) return compareDigitTexts(left, right);
  const leftNumber = Number(left);
  const rightNumber = Number(right);
  if (Number.isFinite(leftNumber) && Number.isFinite(rightNumber)) return sign(leftNumber - rightNumber);
  return compareTexts(left, right);
}

// Exact-integer order: digit texts as unbounded integers, anything else (such
// as a reset issue that is not all digits) by text. Returns -1, 0 or 1.
export function compareIssuesExact(a, b) {
  const left = issueText(a);
  const right = issueText(b);
  if (isDigitText(left) && isDigitText(right)) return compareDigitTexts(left, right);
  return compareTexts(left, right);
}

export function isDigitIssue(issue) {
  return isDigitText(issueText(issue));
}
