// The page executor. The native bridge places it into a betting platform's
// member page once per batch of a live plan (or per read-only
// reconciliation): its text is the body of an async function that the
// execution wrapper (execution-wrapper.js) calls right after
// `const payload = …;`, the batch's execution payload. Its last statement
// returns the JSON text of the execution result, which the wrapper keeps in
// the page's result store until the bridge collects it. It runs on the page's
// own script thread: every wait yields to the page and is bounded, and a
// failure is answered as a result with a Chinese reason, never thrown across
// the bridge.
//
// One script in sections, each in a file of its own and each using only what
// the files above it define. Composition (native/tools/compose-page-script.js)
// puts every file's text in place of its "// @include" line below, so the page
// receives one script:
//   page-reading.js                 shared with the snapshot script
//   page-values.js                  texts and numbers, shared with the
//                                   order-request hook
//    1 executor-page-reading.js     numbers, texts, visibility, bounded waits
//    2 executor-routes.js           page family, entry page, play routes,
//                                   number controls
//    3 executor-round-gate.js       the round from the page and its draw data,
//                                   the gate and its bounded waits
//   order-request-counter.js        counts the page's order requests, shared
//                                   with the order-request hook
//    4 executor-order-capture.js    the page's network answers, order requests
//                                   in flight
//    5 executor-confirmation-layer.js  the confirm control of the layer a
//                                   submission opened
//    6 executor-shell-controls.js   values, amount box, submit control, pair
//                                   tabs, selections, reset
//    7 executor-result-records.js   diagnostics, receipts, shortfall, response
//                                   line
//    8 executor-order-evidence.js   the batch and its key, answers, page cues,
//                                   the order lists' proofs and the wait after
//                                   a click
//    9 executor-order-lists.js      order lists and reconciliation: proofs from
//                                   the history, order-list reads and the
//                                   read-only reconciliation
//   10 executor-submission-results.js  submission keys, duplicate guard, stale
//                                   dialogs, refusals, open outcomes and
//                                   exceptions
//   11 executor-legacy-panel.js     the submission on the legacy panels
//   12 executor-submission-paths.js  entry and submission paths: lock,
//                                   structured and text-command paths, final
//                                   clean-up
//   Entry                           the last statement, here at the end
// @include page-reading.js

// @include page-values.js

// @include executor-page-reading.js

// @include executor-routes.js

// @include executor-round-gate.js

// @include order-request-counter.js

// @include executor-order-capture.js

// @include executor-confirmation-layer.js

// @include executor-shell-controls.js

// @include executor-result-records.js

// @include executor-order-evidence.js

// @include executor-order-lists.js

// @include executor-submission-results.js

// @include executor-legacy-panel.js

// @include executor-submission-paths.js

// ==== Entry =================================================================
return JSON.stringify(await runEntry());
