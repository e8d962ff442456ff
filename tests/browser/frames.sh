#!/usr/bin/env bash
# The browser test of the frames: the demo screen served by kivhost, its
# deltas drawn by the system's chromium, headless, through playwright-core.
# Usage: frames.sh KIVHOST
#   Needs `npm ci` done in tests/browser (scripts/test.sh does it).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kivhost=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KIV_REGISTRY="$work/registry"
"$kivhost" register >/dev/null
sed '/^snapshot /d' "$here/../../examples/demo.kiv" >"$work/demo.kiv"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
cd "$here"
exec node frames.test.mjs "$kivhost" "$work/demo.kiv"
