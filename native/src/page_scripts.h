// The scripts placed into platform pages, kept as plain JavaScript files
// under native/page-scripts/ and compiled in as text.
#pragma once

#include <string>

namespace zarn {

// One expression whose value is the page snapshot as a JSON text.
const std::string& snapshot_script();

// One arrow function taking the role to calibrate.
const std::string& selector_picker_script();

// One statement that installs the page's order-request counter; placed into
// every platform window's top document before the page's own scripts.
const std::string& order_request_hook_script();

}  // namespace zarn
