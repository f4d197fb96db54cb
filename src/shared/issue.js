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

const DAY_MS = 86_400_000;

// The day and round of a date-led issue: a calendar day YYYYMMDD (from the
// year 2000) followed by that day's round, three digits or more
// ("202612170480"); null for any other issue.
function dateLedIssue(text) {
  if (!isDigitText(text) || text.length < 11) return null;
  const [year, month, day] = [text.slice(0, 4), text.slice(4, 6), text.slice(6, 8)].map(Number);
  const date = new Date(Date.UTC(year, month - 1, day));
  if (year < 2000 || date.getUTCFullYear() !== year || date.getUTCMonth() !== month - 1 || date.getUTCDate() !== day) return null;
  return { day: BigInt(date.getTime() / DAY_MS), round: BigInt(text.slice(8)), roundWidth: text.length - 8 };
}

// How many issues `to` lies after `from` (negative when before), as a
// BigInt; null unless both are digit texts. Two date-led issues of one width
// are counted as if every day held all the rounds its width allows, so the
// first round of a day follows the last of the day before
// ("202612170480" -> "202612180001" is 9521), across months and years too.
export function issuesAhead(from, to) {
  const left = issueText(from).trim();
  const right = issueText(to).trim();
  if (!isDigitText(left) || !isDigitText(right)) return null;
  const [a, b] = [dateLedIssue(left), dateLedIssue(right)];
  if (a && b && left.length === right.length) {
    const perDay = 10n ** BigInt(a.roundWidth);
    return (b.day - a.day) * perDay + (b.round - a.round);
  }
  return BigInt(right) - BigInt(left);
}
