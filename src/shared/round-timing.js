// Reading a page countdown, and the hold window of recipe plans: a recipe
// plan is loaded into the page only in the last seconds before the round
// closes and submitted in the last few, so it must wait until then.

const COUNTDOWN_PATTERN = /(\d{1,3})\s*:\s*(\d{1,2})/;
const DEFAULT_PREPARATION_LEAD_SECONDS = 45;

// Seconds left in a countdown given as a number or as "mm:ss" text; null
// when it cannot be read.
export function countdownSeconds(value) {
  if (typeof value === "number") return Number.isFinite(value) ? Math.max(0, Math.floor(value)) : null;
  if (typeof value !== "string") return null;
  const match = COUNTDOWN_PATTERN.exec(value);
  return match ? Number(match[1]) * 60 + Number(match[2]) : null;
}

function wholeSeconds(value) {
  const number = Math.floor(Number(value));
  return Number.isFinite(number) ? Math.max(0, number) : 0;
}

export function getRecipeSubmitGate(plan, roundStatus) {
  const submitSeconds = (plan?.strategyType ?? plan?.type) === "recipe-rotation" ? wholeSeconds(plan.recipeSubmitDelaySeconds) : 0;
  if (submitSeconds === 0) {
    return { required: false, waiting: false, delaySeconds: 0, submitSeconds: 0, prepareSeconds: 0, remainingSeconds: null };
  }
  const lead = wholeSeconds(plan.recipePreparationLeadSeconds) || DEFAULT_PREPARATION_LEAD_SECONDS;
  const prepareSeconds = Math.max(submitSeconds, lead);
  const remainingSeconds = countdownSeconds(roundStatus?.countdown);
  return {
    required: true,
    // An unknown countdown always holds: the window cannot be placed.
    waiting: remainingSeconds === null || remainingSeconds > prepareSeconds,
    delaySeconds: submitSeconds,
    submitSeconds,
    prepareSeconds,
    remainingSeconds,
  };
}
