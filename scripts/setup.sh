#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian machine.
# Cheap when everything is already there: it only checks and returns.
# Every step that fails says which step and why in one line before the script ends.
set -uo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(
  cmake g++ make pkg-config
  libgtest-dev libgtk-3-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev libssl-dev libicu-dev
  xvfb xauth openssl xdotool x11-utils
  chromium fonts-noto-cjk
  espeak-ng
)

fail() {
  echo "setup: $1" >&2
  exit 1
}

# Runs a step with its output kept aside; on failure the step's last line is the reason.
run_step() {
  local step="$1"; shift
  local log
  log=$(mktemp) || fail "$step failed: no temporary file could be made"
  "$@" >"$log" 2>&1
  local status=$?
  if [ "$status" -ne 0 ]; then
    local reason
    reason=$(grep -v '^[[:space:]]*$' "$log" | tail -n 1)
    rm -f "$log"
    fail "$step failed: ${reason:-no output, exit status $status}"
  fi
  rm -f "$log"
}

# One query for all of them: this runs before every build and start. dpkg-query exits 1
# as soon as one named package is not installed; its list of the installed ones still holds.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${DEBIAN_PACKAGES[@]}" 2>/dev/null |
  awk '/ install ok installed$/ {print $1}')
missing=()
for pkg in "${DEBIAN_PACKAGES[@]}"; do
  grep -qx "$pkg" <<<"$installed" || missing+=("$pkg")
done
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || fail "installing needs root: run as root or install sudo (missing: ${missing[*]})"
    SUDO=(sudo)
  fi
  run_step "apt-get update" "${SUDO[@]}" apt-get update -qq
  run_step "apt-get install" "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages come from the committed lock file only. npm ci empties node_modules first;
# a node_modules that is a link belongs to another folder and is never emptied from here.
if [ -L node_modules ]; then
  echo "setup: node_modules is a link to $(readlink node_modules); left as it is (npm ci not run)"
elif [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  echo "setup: npm ci"
  run_step "npm ci" npm ci --no-audit --no-fund
fi
exit 0
