// Grades a backtest summary for display: four weighted parts (sample size,
// profit, capital pressure, loss-run stability) summed to 0-100.

import { toFiniteNumber } from "./math.js";

const NO_SCORE_GRADE = "暂无评分";
const METHOD_TEXT = "综合评分按期数 20%、历史盈利 30%、资金压力 25%、连错稳定性 25% 计算；只反映本次历史模拟，不代表未来收益。";

function finite(value) {
  return toFiniteNumber(value, 0);
}

function clamp(value, min, max) {
  return Math.min(max, Math.max(min, value));
}

// One decimal, halves rounded up; the tiny offset keeps 12.05 from reading as 12.04999.
function oneDecimal(value) {
  return Math.round(value * 10 + 1e-9) / 10;
}

export function calculateBacktestScore(summary) {
  const source = summary && typeof summary === "object" ? summary : {};
  const rounds = Math.max(0, Math.floor(finite(source.rounds)));
  const totalStaked = Math.max(0, finite(source.totalStaked));
  const maxDrawdown = Math.max(0, finite(source.maxDrawdown));
  const maxConsecutiveLosses = Math.max(0, finite(source.maxConsecutiveLosses));
  const net = finite(source.net);

  if (rounds <= 0 || totalStaked <= 0) {
    return {
      overall: 0,
      grade: NO_SCORE_GRADE,
      summary: "运行正式回测后生成历史方案评分。",
      breakdown: { evidence: 0, profit: 0, capital: 0, stability: 0 },
      method: "评分只反映本次历史模拟，不代表未来收益。",
    };
  }

  const unit = (value) => clamp(value, 0, 1);
  const breakdown = {
    evidence: oneDecimal(20 * unit(Math.log10(rounds + 1) / 5)),
    profit: oneDecimal(30 * unit(net / totalStaked / 0.2)),
    capital: oneDecimal(25 * unit(1 - maxDrawdown / totalStaked / 0.5)),
    stability: oneDecimal(25 * unit(1 - maxConsecutiveLosses / Math.sqrt(rounds))),
  };
  const total = breakdown.evidence + breakdown.profit + breakdown.capital + breakdown.stability;
  const overall = clamp(Math.round(total), 0, 100);

  let grade = "风险较高";
  if (overall >= 85) grade = "稳健优秀";
  else if (overall >= 70) grade = "表现良好";
  else if (overall >= 55) grade = "一般";

  let text = "历史结果偏弱，建议降低投入或继续调整策略。";
  if (overall >= 70) text = "历史盈利与资金压力较平衡，仍需关注连续未中和样本外表现。";
  else if (overall >= 55) text = "历史表现可用，但盈利、稳定性或样本量仍有明显短板。";

  return { overall, grade, summary: text, breakdown, method: METHOD_TEXT };
}

const BANDS = [
  { min: 70, tone: "high", band: "高分", state: "优秀状态", fallbackGrade: "表现良好" },
  { min: 55, tone: "mid", band: "中分", state: "中性状态", fallbackGrade: "一般" },
  { min: -Infinity, tone: "low", band: "低分", state: "风险状态", fallbackGrade: "风险较高" },
];

export function scorePresentation(score) {
  const source = score && typeof score === "object" ? score : {};
  if (source.grade === NO_SCORE_GRADE) {
    return {
      tone: "neutral",
      band: "暂无",
      label: NO_SCORE_GRADE,
      className: "score-neutral",
      ariaLabel: "暂无方案评分，运行正式回测后生成",
    };
  }
  const overall = clamp(Math.round(finite(source.overall)), 0, 100);
  const band = BANDS.find((entry) => overall >= entry.min);
  const grade = source.grade ? String(source.grade) : band.fallbackGrade;
  return {
    tone: band.tone,
    band: band.band,
    label: `${grade} · ${band.state}`,
    className: `score-${band.tone}`,
    ariaLabel: `方案评分 ${overall} 分，${band.band}，${grade}`,
  };
}
