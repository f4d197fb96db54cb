// The strategy engine: plan building, monitors and campaigns, and the
// runtime with its ladder, settlement and statistics. The pieces live in the
// strategy-*.js modules beside this one; this module is what callers import.
export {
  followGroupForDigit, getOutcomeCode, getPlayCodeUniverse, getStrategyCodes,
} from './strategy-codes.js';
export {
  getAlternateBaseStake, getAlternateBetCodes, getAlternateDirection, getAlternateGroupCodes, getAlternateLadder,
  getAlternateLossStreak, getAlternateOmissionWait, getAlternateSide, getAlternateStreak, getAlternateSwitchLosses,
  getAlternateSwitchMode,
} from './strategy-alternate.js';
export { buildBetPlan } from './strategy-plan.js';
export {
  analyzeAlternateSideOmission, analyzeCrossOmission, analyzeMonitor, analyzeStrategyMonitor,
  combineStrategyStatusText, describeMonitorStatus, expandCrossOmissionStrategies, expandMonitorStrategies,
  getCrossCampaignRounds, getCrossOmissionBetCodes, getCrossOmissionTargetCodes, getMonitorAggregation,
  getMonitorBetCodes, getMonitorCampaignRounds, getMonitorDirection, getMonitorHistorySinceReset,
  getMonitorScopeDefinitions, isMonitorStrategy, isUnionMonitor,
} from './strategy-monitor.js';
export {
  advanceRuntime, calculateLatestLiveRoundTotals, createRuntime, createRuntimeStatistics, getAlternateSideStatistics,
  normalizeRuntimeStatistics, recordRuntimeActivity, settleBet,
} from './strategy-runtime.js';
