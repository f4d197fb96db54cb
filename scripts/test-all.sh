#!/usr/bin/env bash
# Runs every test suite that exists and fails when any of them fails.
set -uo pipefail
cd "$(dirname "$0")/.."

failed=()
run_suite() {
  local name="$1"; shift
  echo "== suite: $name"
  if "$@"; then
    echo "== suite $name: ok"
  else
    echo "== suite $name: FAILED"
    failed+=("$name")
  fi
}

list_tests() { find "$1" -name '*.test.js' 2>/dev/null | sort; }

unit_files=$(list_tests tests/unit)
[ -n "$unit_files" ] && run_suite unit node --test $unit_files

if [ -f native/CMakeLists.txt ]; then
  run_suite native make -s test-native
fi

browser_files=$(list_tests tests/browser)
[ -n "$browser_files" ] && run_suite browser node --test --test-concurrency=2 $browser_files

e2e_files=$(list_tests tests/e2e)
[ -n "$e2e_files" ] && run_suite e2e node --test --test-concurrency=1 $e2e_files

if [ ${#failed[@]} -gt 0 ]; then
  echo "failed suites: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
