#!/usr/bin/env bash
# The browser tests of the demo screen: served by kivhost and shown by the
# system's chromium, headless, driven through playwright-core.
# Usage: run.sh [--test FILE.test.mjs] KIVHOST [SCREENSHOT.png]
#   --test: which test runs on the screen (default screen.test.mjs; the
#   frames' test is frames.test.mjs).
#   Needs `npm ci` done in tests/browser (scripts/test.sh does it).
set -euo pipefail
test=screen.test.mjs
if [ "${1:-}" = "--test" ]; then
  test=$2
  shift 2
fi
source "$(dirname "$0")/setup.sh" "$1"
sed '/^snapshot /d' "$here/../../examples/demo.kiv" >"$work/demo.kiv"
exec node "$test" "$kivhost" "$work/demo.kiv" ${2:+"$(realpath -m "$2")"}
