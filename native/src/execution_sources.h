// What the execution bridge takes from the console's and the page
// executor's own files when the program is built (see CMakeLists.txt): the
// scripts it places into a platform page, the marker line, the deadlines the
// executor counts with, the longest result record the page hands over and the
// word that unlocks live submission. None of it is written down a second time
// here.
#pragma once

#include <cstdint>
#include <string>

namespace zarn {

// The page executor's text: the body of an async function whose first
// statement binds `payload`; its last statement returns the result's JSON text.
const std::string& executor_script();
// The execution wrapper: a function of (global object, execution id, execute).
const std::string& execution_wrapper_script();
// The result store's access: a function of (execution id, remove).
const std::string& execution_results_script();
// The executor's safeguards by name; rides at the end of every execution script.
const std::string& execution_markers();
// Never logged or shown.
const std::string& live_authorization_word();

// The bridge waits a live execution's response time plus this long.
extern const std::uint64_t kBridgeGraceMs;
// ... or this long without a usable response time.
extern const std::uint64_t kBridgeDefaultMs;
// A read-only reconciliation is waited for this long.
extern const std::uint64_t kReconcileDeadlineMs;
// The longest record text the result store's access hands over.
extern const std::uint64_t kResultRecordMaxLength;

}  // namespace zarn
