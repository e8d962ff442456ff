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
source "$(dirname "$0")/setup.sh" "$1"
{
  sed '/^snapshot /d' "$here/../../examples/demo.kiv"
  echo 'title "Tank farm: demo"'
  echo 'bind flow Value1 plant/flow'
  echo 'bind level Value1 plant/level'
  # A failing line: the screen is served, the page says so.
  echo 'set pumps NoSuchProperty 1'
} >"$work/operator.kiv"
exec node operator.test.mjs "$kivhost" "$work" "$(realpath -m "${2:-$work}")"
