#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian machine.
# Cheap when everything is already there: it only checks and returns.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(
  cmake g++ make pkg-config
  libgtest-dev libgtk-3-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev libssl-dev libicu-dev
  xvfb xauth openssl xdotool x11-utils
  chromium fonts-noto-cjk
  espeak-ng
)

# One query for all of them: this runs before every build and start.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${DEBIAN_PACKAGES[@]}" 2>/dev/null | awk '/ install ok installed$/ {print $1}')
missing=()
for pkg in "${DEBIAN_PACKAGES[@]}"; do
  grep -qx "$pkg" <<<"$installed" || missing+=("$pkg")
done
if ! command -v node >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm packages come from the committed lock file only.
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  echo "setup: npm ci"
  npm ci --no-audit --no-fund >/dev/null
fi
