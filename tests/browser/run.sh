#!/usr/bin/env bash
# The browser tests of the demo screen: served by kivhost and shown by the
# system's chromium, headless, driven through playwright-core.
# Usage: run.sh [--test FILE.test.mjs] KIVHOST [SCREENSHOT.png]
#   --test: which test runs on the screen (default screen.test.mjs; the
#   frames' test is frames.test.mjs).
#   Needs `npm ci` done in tests/browser (scripts/test.sh does it).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
test=screen.test.mjs
if [ "${1:-}" = "--test" ]; then
  test=$2
  shift 2
fi
kivhost=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KIV_REGISTRY="$work/registry"
"$kivhost" register >/dev/null
sed '/^snapshot /d' "$here/../../examples/demo.kiv" >"$work/demo.kiv"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
cd "$here"
exec node "$test" "$kivhost" "$work/demo.kiv" ${2:+"$(realpath -m "$2")"}
