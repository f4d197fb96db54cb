// Parsers that turn page text and typed input into the game's records.
// The issue arithmetic lives in ./issue.js and is offered here as well.

export { incrementIssue, previousIssue, isImmediateNextIssue } from "./issue.js";
