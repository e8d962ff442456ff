#!/usr/bin/env bash
# The operator's view of the served screen: quality marks following a real
# mosquitto (on a free loopback port, stopped and started by the test), the
# status bar, the failed-lines banner, guidance, confirmations and the pad,
# on a desktop and a phone viewport, in the system's chromium, headless.
# Usage: operator.sh KIVHOST [SHOTS_DIR]
#   SHOTS_DIR: where operator-desktop.png and operator-phone.png go (docs/
#   to refresh the README's pictures); without it, into the work folder.
#   Needs `npm ci` done in tests/browser (scripts/test.sh does it).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kivhost=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KIV_REGISTRY="$work/registry"
"$kivhost" register >/dev/null
{
  sed '/^snapshot /d' "$here/../../examples/demo.kiv"
  echo 'title "Tank farm: demo"'
  echo 'bind flow Value1 plant/flow'
  echo 'bind level Value1 plant/level'
  # A failing line: the screen is served, the page says so.
  echo 'set pumps NoSuchProperty 1'
} >"$work/operator.kiv"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
cd "$here"
exec node operator.test.mjs "$kivhost" "$work" "$(realpath -m "${2:-$work}")"
